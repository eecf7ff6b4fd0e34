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

  # Texts every mode takes: no NUL, no padding look-alike, none of `forbidden`.
  def random_texts(count, random, longest: 80, forbidden: "")
    allowed = (1..255).map(&:chr).reject { |byte| forbidden.include?(byte) }
    Array.new(count) do
      text = Array.new(random.rand(1...longest)) { allowed.sample(random: random) }.join.b
      text.bytesize % 8 == 0 && text.getbyte(-1) < 8 ? "#{text}x".b : text
    end
  end
end
