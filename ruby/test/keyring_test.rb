# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# Text classes and Ostrel::Keyring: which key made each token.
require_relative "test_helper"

class TextClassTest < Minitest::Test
  include TestSupport

  def test_a_class_refuses_texts_and_tokens_outside_it
    any = Ostrel::Tokens.new(KEY)
    cases = [[:utf8, "caf\xC3".b, "café"], [:printable, "tab\there", "plain ~ text"]]
    cases.each do |texts, outside, inside|
      tokens = Ostrel::Tokens.new(KEY, texts: texts)
      assert_equal texts, tokens.texts
      assert_equal any.encrypt(inside), tokens.encrypt(inside)
      error = assert_raises(Ostrel::Error) { tokens.encrypt(outside) }
      assert_equal ["OSTREL_E_TEXT_CLASS", "Text is outside the handle's text class"],
                   [error.code, error.message]
      error = assert_raises(Ostrel::Error) { tokens.decrypt(any.encrypt(outside)) }
      assert_equal ["OSTREL_E_TOKEN_TEXT_CLASS", "Token's text is outside the handle's text class"],
                   [error.code, error.message]
    end
    assert_nil any.texts
  end

  def test_a_lenient_handle_takes_no_class
    error = assert_raises(Ostrel::Error) { Ostrel::Tokens.new(KEY, lenient: true, texts: :utf8) }
    assert_equal ["OSTREL_E_BAD_FLAGS", "Unknown flags"], [error.code, error.message]
  end
end

class KeyringTest < Minitest::Test
  include TestSupport

  def setup
    @new = Ostrel::Tokens.new(KEY, texts: :printable)
    @old = Ostrel::Tokens.new(OTHER_KEY, texts: :printable)
    @ring = Ostrel::Keyring.new(@new, @old)
  end

  # Printable texts of the lengths real columns hold, under either key.
  def mixed(count)
    random = Random.new(77)
    Array.new(count) do |i|
      text = "customer-#{format('%0*d', random.rand(1..16), i)}"
      key = random.rand(2)
      [text, key, (key.zero? ? @new : @old).encrypt(text)]
    end
  end

  def test_each_token_is_attributed_to_its_key
    mixed(300).each do |text, key, token|
      assert_equal key, @ring.attribute(token)
      assert_equal text.b, @ring.decrypt(token)
      assert_equal @new.encrypt(text), @ring.rekey(token)
    end
    assert_equal [@new.encrypt("x9"), @old.encrypt("x9")], @ring.tokens_of("x9")
  end

  def test_bulk_forms_equal_single_calls
    tokens = mixed(3000).map(&:last)
    lines = tokens.map { |token| "#{token}\n" }.join
    [1, 3, nil].each do |threads|
      assert_equal tokens.map { |t| @ring.attribute(t) }, @ring.attribute_many(tokens, threads: threads)
      assert_equal tokens.map { |t| @ring.decrypt(t) }, @ring.decrypt_many(tokens, threads: threads)
      assert_equal tokens.map { |t| @ring.rekey(t) }, @ring.rekey_many(tokens, threads: threads)
      assert_equal tokens.map { |t| @ring.attribute(t) }, @ring.attribute_lines(lines, threads: threads)
      assert_equal tokens.map { |t| "#{@ring.decrypt(t)}\n" }.join,
                   @ring.decrypt_lines(lines, threads: threads)
      assert_equal tokens.map { |t| "#{@ring.rekey(t)}\n" }.join,
                   @ring.rekey_lines(lines, threads: threads)
    end
  end

  def ambiguous_token(ring, tokens)
    (1..).each do |i|
      token = tokens.encrypt("t#{i}")
      ring.attribute(token)
    rescue Ostrel::Error => e
      return token if e.code == "OSTREL_E_AMBIGUOUS"
    end
  end

  def test_every_refusal_has_its_class_code_and_exact_message
    any_ring = Ostrel::Keyring.new(Ostrel::Tokens.new(KEY), Ostrel::Tokens.new(OTHER_KEY))
    ambiguous = ambiguous_token(any_ring, Ostrel::Tokens.new(KEY))
    none = @old.encrypt("line\tbreak".tr("\t", "~")).tr("0-9", "a")
    strict = Ostrel::Tokens.new(KEY)
    bad_ring = ["OSTREL_E_BAD_KEYRING", "Keyring needs 1 to 16 strict handles of one text class"]
    cases = [
      ["one key twice", -> { Ostrel::Keyring.new(@new, Ostrel::Tokens.new(KEY, texts: :printable)) },
       Ostrel::KeyTextError, "OSTREL_E_KEY_TWICE", "Keyring holds one key twice"],
      ["classes differ", -> { Ostrel::Keyring.new(@new, strict) }, Ostrel::Error, *bad_ring],
      ["lenient handle", -> { Ostrel::Keyring.new(Ostrel::Tokens.new(KEY, lenient: true)) },
       Ostrel::Error, *bad_ring],
      ["17 keys", -> { Ostrel::Keyring.new(*Array.new(17) { |i| Ostrel::Tokens.new("#{KEY}#{i}") }) },
       Ostrel::Error, *bad_ring],
      ["under no key", -> { @ring.attribute(none) },
       Ostrel::Error, "OSTREL_E_UNDER_NO_KEY", "Token reads under none of the keys"],
      ["under both keys", -> { any_ring.decrypt(ambiguous) },
       Ostrel::Error, "OSTREL_E_AMBIGUOUS", "Token reads under more than one key"],
      ["malformed", -> { @ring.rekey("abc") },
       Ostrel::Error, "OSTREL_E_TOKEN_LENGTH", "Token length is not a multiple of 16"],
      ["line", -> { @ring.rekey_lines("#{@new.encrypt('a')}\n#{none}\n") },
       Ostrel::Error, "OSTREL_E_UNDER_NO_KEY", "line 2: Token reads under none of the keys"],
      ["item of lines", -> { @ring.attribute_lines("#{@new.encrypt('a')}\n\n") },
       Ostrel::Error, "OSTREL_E_TOKEN_EMPTY", "line 2: Token is empty"],
      ["item", -> { @ring.decrypt_many([none]) },
       Ostrel::Error, "OSTREL_E_UNDER_NO_KEY", "item 0: Token reads under none of the keys"],
    ]
    cases.each do |what, call, error_class, code, message|
      error = assert_raises(Ostrel::Error, what, &call)
      assert_instance_of error_class, error, what
      assert_equal [code, message], [error.code, error.message], what
    end
  end

  # The fixture every interface's keyring tests share: each token's key,
  # text and rekeyed token, or its refusal by code and message, in every
  # class.
  def test_the_shared_mixed_tokens_in_every_class
    keys, messages, rows = mixed_tokens
    [nil, :utf8, :printable].each_with_index do |texts, c|
      ring = Ostrel::Keyring.new(*keys.map { |key| Ostrel::Tokens.new(key, texts: texts) })
      rows.each do |token, outcomes, text, rekeyed|
        expected = outcomes[c]
        { attribute: expected, decrypt: text, rekey: rekeyed }.each do |call, result|
          what = "#{texts.inspect} #{call} #{token}"
          if expected.is_a?(Integer)
            assert_equal result, ring.public_send(call, token), what
          else
            error = assert_raises(Ostrel::Error, what) { ring.public_send(call, token) }
            assert_equal [expected, messages[expected]], [error.code, error.message], what
          end
        end
      end
    end
  end

  def test_the_ring_object
    assert_equal [@new, @old], @ring.tokens
    assert_equal @new, @ring.primary
    assert @ring.frozen?
    assert Ractor.shareable?(@ring)
    assert_equal "#<Ostrel::Keyring key_checks=#{@new.key_check},#{@old.key_check} texts=:printable>",
                 @ring.inspect
    assert_raises(TypeError) { @ring.dup }
    assert_raises(TypeError) { Marshal.dump(@ring) }
    Warning[:experimental] = false
    token = @old.encrypt("in a ractor")
    assert_equal 1, Ractor.new(@ring, token) { |ring, t| ring.attribute(t) }.take
  end
end
