# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# What the gem's tests share. ctest runs each test file with RUBYLIB set to
# the gem's lib/ and the built extension, and OSTREL_TEST_DATA to tests/data.
require "minitest/autorun"
require "ostrel"

module TestSupport
  KEY = "ExampleKeyTextOfThirtyTwoLetters"
  OTHER_KEY = "AnotherKeyTextOfThirtyTwoLetters"
  DATA = ENV.fetch("OSTREL_TEST_DATA", File.expand_path("../../tests/data", __dir__))

  module_function

  # [key text, text, token] triples computed apart from Ostrel.
  def golden
    @golden ||= File.readlines(File.join(DATA, "golden-tokens.txt"), chomp: true).map do |line|
      key, text, token = line.split("\t")
      [key, [text].pack("H*"), token]
    end
  end

  # mixed-tokens.txt, written apart from Ostrel by mixed_corpus.py, which
  # every interface's keyring tests share: [keys, messages, rows], the key
  # texts (the primary first), each status's message by name, and for each
  # token [token, [outcome in any, utf8, printable], text, rekeyed token], an
  # outcome the key's index or a status's name, text and rekeyed nil for none.
  def mixed_tokens
    keys = []
    messages = {}
    rows = []
    File.foreach(File.join(DATA, "mixed-tokens.txt"), chomp: true) do |line|
      kind, *fields = line.split("\t")
      case kind
      when "key" then keys << fields[0]
      when "message" then messages[fields[0]] = fields[1]
      when "token"
        outcomes = fields[1, 3].map { |field| field.match?(/\A\d+\z/) ? Integer(field) : field }
        text, rekeyed = fields[4, 2].map { |field| field == "-" ? nil : field }
        rows << [fields[0], outcomes, text && [text].pack("H*"), rekeyed]
      end
    end
    [keys, messages, rows]
  end

  # Texts every mode takes: no NUL, no padding look-alike, none of `forbidden`.
  def random_texts(count, random, longest: 80, forbidden: "")
    allowed = (1..255).map(&:chr).reject { |byte| forbidden.include?(byte) }
    Array.new(count) do
      text = Array.new(random.rand(1...longest)) { allowed.sample(random: random) }.join.b
      text.bytesize % 8 == 0 && text.getbyte(-1) < 8 ? "#{text}x".b : text
    end
  end
end
