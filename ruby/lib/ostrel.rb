# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# Ostrel: texts to lowercase-hex Blowfish tokens and back, over Ostrel's C
# interface, linked into the extension. See docs/ruby.md.
require "ostrel/ostrel"
require "ostrel/version"

module Ostrel
  # What the constructors and the bulk calls make of their keywords.
  module Arguments
    # The most threads one bulk call starts: more would only cost their start.
    MOST_THREADS = 1024

    module_function

    # The handle flags of the constructors' keywords.
    def flags_of(lenient, texts)
      raise TypeError, "lenient must be true or false" unless [true, false].include?(lenient)

      (lenient ? LENIENT : 0) | texts_flag(texts)
    end

    def texts_flag(texts)
      return 0 if texts.nil?

      TEXT_CLASSES.fetch(texts) do
        raise ArgumentError, "texts must be nil, :utf8 or :printable, not #{texts.inspect}"
      end
    end

    # The number of threads a bulk call uses: `threads`, or by default the
    # CPUs this process may run on.
    def threads_of(threads)
      return Ostrel.__send__(:__cpus) if threads.nil?
      raise TypeError, "threads must be an Integer or nil" unless threads.is_a?(Integer)
      raise ArgumentError, "threads must be at least 1" if threads < 1

      [threads, MOST_THREADS].min
    end
  end
  private_constant :Arguments, :LENIENT, :TEXT_CLASSES

  # One key, keyed once; frozen, and usable from any threads and Ractors.
  class Tokens
    # key: a String, taken as its bytes whatever its encoding (the first 20
    # are the key). lenient: read and make tokens exactly as COstrel does.
    # texts: nil (any bytes but NUL), :utf8 or :printable: the class of texts
    # this key encrypts and decrypts, refusing others.
    def initialize(key, lenient: false, texts: nil)
      __key(key, Arguments.flags_of(lenient, texts))
    end

    # Keyed with the environment variable OSTREL_KEY, read now.
    def self.from_env(lenient: false, texts: nil)
      allocate.__send__(:__env, Arguments.flags_of(lenient, texts))
    end

    # Keyed with the first line of the file at `path`.
    def self.from_file(path, lenient: false, texts: nil)
      allocate.__send__(:__file, path, Arguments.flags_of(lenient, texts))
    end

    def lenient?
      (__flags & LENIENT) != 0
    end

    # nil, :utf8 or :printable, as given to the constructor.
    def texts
      TEXT_CLASSES.key(__flags & ~LENIENT)
    end

    # Shows the key check value, never the key.
    def inspect
      "#<#{self.class} key_check=#{key_check}#{' lenient' if lenient?}" \
        "#{" texts=#{texts.inspect}" if texts}>"
    end
    alias to_s inspect

    def encrypt_many(texts, threads: nil)
      __many(:encrypt, texts, nil, Arguments.threads_of(threads), :item)
    end

    def decrypt_many(tokens, threads: nil)
      __many(:decrypt, tokens, nil, Arguments.threads_of(threads), :item)
    end

    def rekey_many(tokens, new_tokens, threads: nil)
      __many(:rekey, tokens, new_tokens, Arguments.threads_of(threads), :item)
    end

    def encrypt_lines(data, threads: nil)
      __lines(:encrypt, data, nil, Arguments.threads_of(threads))
    end

    def decrypt_lines(data, threads: nil)
      __lines(:decrypt, data, nil, Arguments.threads_of(threads))
    end

    def rekey_lines(data, new_tokens, threads: nil)
      __lines(:rekey, data, new_tokens, Arguments.threads_of(threads))
    end
  end

  # An ordered list of 1 to 16 strict Tokens of one text class, the first
  # the primary, which tells which of their keys made each token: a token is
  # attributed to the one key it reads under, and refused when it reads
  # under none or several. Frozen, and usable from any threads and Ractors.
  class Keyring
    def initialize(primary, *others)
      @tokens = [primary, *others].freeze
      __ring(@tokens)
    end

    # The Tokens of the ring, in order, the primary first.
    attr_reader :tokens

    def primary
      @tokens.first
    end

    # The text's token under every key, in ring order: for look-ups while a
    # column holds tokens of several keys (WHERE c IN (...)).
    def tokens_of(text)
      @tokens.map { |tokens| tokens.encrypt(text) }
    end

    def inspect
      "#<#{self.class} key_checks=#{@tokens.map(&:key_check).join(',')}" \
        "#{" texts=#{primary.texts.inspect}" if primary.texts}>"
    end
    alias to_s inspect

    def attribute_many(tokens, threads: nil)
      __many(:attribute, tokens, nil, Arguments.threads_of(threads), :item)
    end

    def decrypt_many(tokens, threads: nil)
      __many(:decrypt, tokens, nil, Arguments.threads_of(threads), :item)
    end

    def rekey_many(tokens, threads: nil)
      __many(:rekey, tokens, nil, Arguments.threads_of(threads), :item)
    end

    # The index of each line's key, in order. Lines as the _lines calls read
    # them: "\n" ends each, and a last line without one counts.
    def attribute_lines(data, threads: nil)
      lines = String(data).b.split("\n", -1)
      lines.pop if lines.last == ""
      __many(:attribute, lines, nil, Arguments.threads_of(threads), :line)
    end

    def decrypt_lines(data, threads: nil)
      __lines(:decrypt, data, nil, Arguments.threads_of(threads))
    end

    def rekey_lines(data, threads: nil)
      __lines(:rekey, data, nil, Arguments.threads_of(threads))
    end
  end
end
