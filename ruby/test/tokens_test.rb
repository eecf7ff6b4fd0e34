# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# Ostrel::Tokens one call at a time: the golden tokens, OpenSSL's Blowfish
# as a peer, every refusal, and the object's own rules.
require_relative "test_helper"
require "openssl"
require "pathname"
require "tmpdir"

class GoldenTokensTest < Minitest::Test
  include TestSupport

  def test_every_golden_token_both_ways_strict_and_lenient
    golden.group_by(&:first).each do |key, triples|
      [Ostrel::Tokens.new(key), Ostrel::Tokens.new(key, lenient: true)].each do |tokens|
        triples.each do |_, text, token|
          assert_equal token, tokens.encrypt(text)
          assert_equal text, tokens.decrypt(token)
        end
      end
    end
  end
end

# Blowfish-ECB of the text padded as the format pads it (k bytes of value k
# up to a whole block, none for a whole block), by OpenSSL through Ruby's
# own OpenSSL::Cipher with the legacy provider (OPENSSL_CONF), or else by
# the C interface's shared library through Fiddle.
module PeerTokens
  module_function

  def padded(text)
    pad = (8 - (text.bytesize % 8)) % 8
    text + (pad.chr * pad)
  end

  def openssl?
    OpenSSL::Cipher.new("bf-ecb")
    true
  rescue OpenSSL::Cipher::CipherError
    false
  end

  def openssl_token(key, text)
    cipher = OpenSSL::Cipher.new("bf-ecb").encrypt
    cipher.key_len = 20
    cipher.key = key.byteslice(0, 20)
    cipher.padding = 0
    (cipher.update(padded(text)) + cipher.final).unpack1("H*")
  end

  def c_token(key, text)
    require "fiddle"
    @c ||= begin
      library = Fiddle.dlopen(ENV.fetch("OSTREL_TOKENS_LIBRARY"))
      pointer, size, int = Fiddle::TYPE_VOIDP, Fiddle::TYPE_SIZE_T, Fiddle::TYPE_INT
      { new: Fiddle::Function.new(library["ostrel_tokens_new"], [pointer, pointer, size, int], int),
        encrypt: Fiddle::Function.new(library["ostrel_encrypt"],
                                      [pointer, pointer, size, pointer, size, pointer], int),
        free: Fiddle::Function.new(library["ostrel_tokens_free"], [pointer], Fiddle::TYPE_VOID) }
    end
    handle = Fiddle::Pointer.malloc(Fiddle::SIZEOF_VOIDP)
    raise "ostrel_tokens_new failed" unless @c[:new].call(handle, key, key.bytesize, 0).zero?

    capacity = 2 * padded(text).bytesize + 1
    out = Fiddle::Pointer.malloc(capacity)
    length = Fiddle::Pointer.malloc(Fiddle::SIZEOF_SIZE_T)
    status = @c[:encrypt].call(handle.ptr, text, text.bytesize, out, capacity, length)
    @c[:free].call(handle.ptr)
    raise "ostrel_encrypt failed: #{status}" unless status.zero?

    out.to_s
  end

  def token(key, text)
    openssl? ? openssl_token(key, text) : c_token(key, text)
  end
end

class PeerTest < Minitest::Test
  include TestSupport

  def random_key(random)
    loop do
      key = Random.new(random.rand(1 << 32)).bytes(random.rand(20..56))
      return key unless key.byteslice(0, 20).include?("\0") || key.start_with?("\xEF\xBB\xBF".b)
    end
  end

  def test_random_keys_and_texts_against_the_peer
    puts(PeerTokens.openssl? ? "peer: OpenSSL's bf-ecb" : "peer: the C interface (no legacy provider)")
    random = Random.new(20_270_103)
    60.times do
      key = random_key(random)
      tokens = Ostrel::Tokens.new(key)
      random_texts(20, random).each do |text|
        token = tokens.encrypt(text)
        assert_equal PeerTokens.token(key, text), token
        assert_equal text, tokens.decrypt(token)
      end
    end
  end
end

class RefusalTest < Minitest::Test
  include TestSupport
  GOLDEN_KEY = "fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu"

  def with_key_file(content)
    Dir.mktmpdir do |dir|
      path = File.join(dir, "key")
      File.binwrite(path, content)
      yield path
    end
  end

  def without_env_key
    saved = ENV.delete("OSTREL_KEY")
    yield
  ensure
    ENV["OSTREL_KEY"] = saved if saved
  end

  # [what, the call, its class, its code, its exact message]
  def cases
    strict = Ostrel::Tokens.new(GOLDEN_KEY)
    lenient = Ostrel::Tokens.new(GOLDEN_KEY, lenient: true)
    key_error = Ostrel::KeyTextError
    error = Ostrel::Error
    [
      ["empty key", -> { Ostrel::Tokens.new("") }, key_error, "OSTREL_E_KEY_NOT_SET", "Key text is not set"],
      ["unset OSTREL_KEY", -> { without_env_key { Ostrel::Tokens.from_env } },
       key_error, "OSTREL_E_KEY_NOT_SET", "Key text is not set"],
      ["short key", -> { Ostrel::Tokens.new("k" * 19) },
       key_error, "OSTREL_E_KEY_SHORT", "Key text is shorter than 20 bytes"],
      ["NUL in key", -> { Ostrel::Tokens.new("#{'k' * 19}\0k") },
       key_error, "OSTREL_E_KEY_NUL", "Key text holds a NUL byte"],
      ["BOM before key", -> { Ostrel::Tokens.new("\uFEFF#{GOLDEN_KEY}") },
       key_error, "OSTREL_E_KEY_BOM", "Key text starts with a byte-order mark"],
      ["long key line", -> { with_key_file("k" * 4097) { |path| Ostrel::Tokens.from_file(path) } },
       key_error, "OSTREL_E_KEY_LINE_LONG", "Key file's first line is longer than 4096 bytes"],
      ["empty text", -> { strict.encrypt("") }, error, "OSTREL_E_TEXT_EMPTY", "Text is empty"],
      ["NUL in text", -> { strict.encrypt("a\0b") }, error, "OSTREL_E_TEXT_NUL", "Text holds a NUL byte"],
      ["padding look-alike", -> { strict.encrypt("abcdefg\x01") }, error, "OSTREL_E_NOT_WHOLE",
       "Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of 8 bytes"],
      ["empty token", -> { strict.decrypt("") }, error, "OSTREL_E_TOKEN_EMPTY", "Token is empty"],
      ["short token", -> { strict.decrypt("73a1b6f4df1224b") },
       error, "OSTREL_E_TOKEN_LENGTH", "Token length is not a multiple of 16"],
      ["uppercase token", -> { strict.decrypt("73A1B6F4DF1224BD") }, error, "OSTREL_E_NOT_HEX",
       "Token holds a character that is not a lowercase hex digit"],
      ["NUL in token's text", -> { strict.decrypt("9333cfed7b2df5be") },
       error, "OSTREL_E_TOKEN_TEXT_NUL", "Token's text holds a NUL byte"],
      ["rekeyed short token", -> { strict.rekey("73a1b6f4df1224b", lenient) },
       error, "OSTREL_E_TOKEN_LENGTH", "Token length is not a multiple of 16"],
      ["lenient short token", -> { lenient.decrypt("73a1b6f4df1224b") },
       error, "OSTREL_E_BUFFER_LENGTH", "Incorrect buffer length"],
      ["lenient empty text", -> { lenient.encrypt("") },
       error, "OSTREL_E_BUFFER_LENGTH", "Incorrect buffer length"],
      ["line holding a newline", -> { strict.decrypt_lines("#{strict.encrypt("ab\ncd")}\n") },
       error, "OSTREL_E_TEXT_DELIMITER", "line 1: Text holds the record delimiter"],
      ["item", -> { strict.decrypt_many([strict.encrypt("a"), "x"]) },
       error, "OSTREL_E_TOKEN_LENGTH", "item 1: Token length is not a multiple of 16"],
    ]
  end

  def test_every_refusal_has_its_class_code_and_exact_message
    cases.each do |what, call, error_class, code, message|
      error = assert_raises(Ostrel::Error, what, &call)
      assert_instance_of error_class, error, what
      assert_equal code, error.code, what
      assert_kind_of Integer, error.status, what
      assert_equal message, error.message, what
    end
  end

  def test_a_key_file_that_cannot_be_read_names_its_path_and_the_reason
    path = File.join(Dir.tmpdir, "no-such-ostrel-key-#{Process.pid}")
    error = assert_raises(Ostrel::KeyTextError) { Ostrel::Tokens.from_file(path) }
    assert_equal "OSTREL_E_KEY_FILE", error.code
    assert_equal "Key file cannot be read: '#{path}': No such file or directory", error.message
  end

  def test_the_error_family
    assert_operator Ostrel::Error, :<, StandardError
    assert_operator Ostrel::KeyTextError, :<, Ostrel::Error
    refute_operator Ostrel::KeyTextError, :<, KeyError
    made = Ostrel::Error.new("by hand")
    assert_nil made.status
    assert_nil made.code
  end

  def test_wrong_arguments_are_rubys_own_errors
    tokens = Ostrel::Tokens.new(KEY)
    assert_raises(TypeError) { tokens.encrypt(42) }
    assert_raises(TypeError) { tokens.rekey(tokens.encrypt("a"), "not tokens") }
    assert_raises(TypeError) { Ostrel::Tokens.new(KEY, lenient: 1) }
    assert_raises(ArgumentError) { Ostrel::Tokens.new(KEY, texts: :latin1) }
    assert_raises(TypeError) { tokens.encrypt_lines("a", threads: "2") }
    assert_raises(ArgumentError) { tokens.encrypt_lines("a", threads: 0) }
  end
end

class TokensObjectTest < Minitest::Test
  include TestSupport

  def test_texts_are_their_bytes_whatever_their_encoding
    tokens = Ostrel::Tokens.new(KEY)
    text = "€₤" # no NUL byte in UTF-16 either
    [text, text.encode("UTF-16LE"), text.b].each do |encoded|
      assert_equal tokens.encrypt(encoded.b), tokens.encrypt(encoded)
    end
    assert_equal Encoding::ASCII_8BIT, tokens.decrypt(tokens.encrypt(text)).encoding
    assert_equal Encoding::US_ASCII, tokens.encrypt(text).encoding
    assert_equal text.b, tokens.decrypt(tokens.encrypt(text).encode("UTF-16LE").encode("UTF-8"))
  end

  def test_keys_from_the_environment_and_from_a_file_equal_the_key_text
    expected = Ostrel::Tokens.new(KEY).encrypt("hello")
    saved = ENV["OSTREL_KEY"]
    ENV["OSTREL_KEY"] = KEY
    assert_equal expected, Ostrel::Tokens.from_env.encrypt("hello")
    ENV["OSTREL_KEY"] = saved
    Dir.mktmpdir do |dir|
      path = File.join(dir, "key")
      File.write(path, "#{KEY}\r\nsecond line\n")
      assert_equal expected, Ostrel::Tokens.from_file(path).encrypt("hello")
      assert_equal expected, Ostrel::Tokens.from_file(Pathname(path)).encrypt("hello")
      assert Ostrel::Tokens.from_file(path, lenient: true).lenient?
    end
  end

  def test_lenient_tokens_read_as_costrel_does
    lenient = Ostrel::Tokens.new(KEY, lenient: true)
    strict = Ostrel::Tokens.new(KEY)
    assert lenient.lenient?
    refute strict.lenient?
    token = strict.encrypt("abc")
    assert_equal "abc", lenient.decrypt("#{token}f") # an odd last digit is ignored
    assert_equal lenient.key_check, strict.key_check
  end

  def test_rekey_gives_the_new_keys_token_of_the_same_text
    old, new = Ostrel::Tokens.new(KEY), Ostrel::Tokens.new(OTHER_KEY)
    assert_equal new.encrypt("card 42"), old.rekey(old.encrypt("card 42"), new)
  end

  def test_shows_no_key_and_cannot_be_copied_or_marshaled
    tokens = Ostrel::Tokens.new(KEY, lenient: true)
    assert_equal "#<Ostrel::Tokens key_check=#{tokens.key_check} lenient>", tokens.inspect
    assert_match(/\A\h{6}\z/, tokens.key_check)
    refute_includes tokens.to_s, KEY
    %i[dup clone].each do |copy|
      error = assert_raises(TypeError) { tokens.public_send(copy) }
      assert_equal "Ostrel::Tokens cannot be copied: it holds a key", error.message
    end
    error = assert_raises(TypeError) { Marshal.dump(tokens) }
    assert_equal "Ostrel::Tokens cannot be marshaled: it holds a key", error.message
  end

  def test_keyed_once_and_never_unkeyed
    tokens = Ostrel::Tokens.new(KEY)
    assert tokens.frozen?
    assert_raises(FrozenError, TypeError) { tokens.__send__(:initialize, OTHER_KEY) }
    assert_equal Ostrel::Tokens.new(KEY).encrypt("a"), tokens.encrypt("a")
    error = assert_raises(TypeError) { Ostrel::Tokens.allocate.encrypt("a") }
    assert_equal "Ostrel::Tokens is not keyed", error.message
  end

  def test_shareable_with_ractors
    tokens = Ostrel::Tokens.new(KEY)
    assert Ractor.shareable?(tokens)
    Warning[:experimental] = false
    ractors = Array.new(3) do |i|
      Ractor.new(tokens, i) do |shared, n|
        text = "text #{n}"
        token = shared.encrypt(text)
        [text, token, shared.decrypt_lines(shared.encrypt_lines("#{text}\n")),
         (shared.decrypt("x") rescue $!.code)]
      end
    end
    ractors.each do |ractor|
      text, token, lines, code = ractor.take
      assert_equal tokens.encrypt(text), token
      assert_equal "#{text}\n", lines
      assert_equal "OSTREL_E_TOKEN_LENGTH", code
    end
  end

  def test_the_gems_version_is_the_libraries
    assert_equal Ostrel::LIBRARY_VERSION, Ostrel::VERSION
  end
end
