# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# sig/ostrel.rbs against the gem: it validates, it names every public
# method of each class and no other, and every method, called as a user
# calls it, takes and returns what it says (RBS's runtime checks, which
# ctest turns on with RBS_TEST_TARGET; they cannot hook calls made in a
# Ractor, nor be asked to check calls with arguments of the wrong types).
require_relative "test_helper"
require "rbs"
require "tmpdir"
require "active_record"
require "ostrel/active_record"

class SignaturesTest < Minitest::Test
  include TestSupport
  SIG_DIRS = [File.expand_path("../sig", __dir__), File.expand_path("sig", __dir__)].freeze

  def definitions
    loader = RBS::EnvironmentLoader.new
    SIG_DIRS.each { |dir| loader.add(path: Pathname(dir)) }
    RBS::DefinitionBuilder.new(env: RBS::Environment.from_loader(loader).resolve_type_names)
  end

  def declared(builder, klass, singleton: false)
    name = RBS::TypeName.new(name: klass.name.split("::").last.to_sym,
                             namespace: RBS::Namespace.parse("::#{klass.name.split('::')[0..-2].join('::')}"))
    definition = singleton ? builder.build_singleton(name.absolute!) : builder.build_instance(name.absolute!)
    definition.methods.select { |_, method| method.implemented_in&.to_s == "::#{klass.name}" }
              .reject { |_, method| method.private? }.keys.sort
  end

  def test_every_public_method_and_no_other
    builder = definitions
    [Ostrel::Tokens, Ostrel::Keyring, Ostrel::Error, Ostrel::ActiveRecord::Type].each do |klass|
      public = klass.public_instance_methods(false).grep_v(/RBS_TEST/) - %i[initialize_copy marshal_dump _dump]
      public += %i[marshal_dump] if klass == Ostrel::ActiveRecord::Type
      assert_equal public.sort, declared(builder, klass) - %i[initialize], klass.name
    end
    [Ostrel::Tokens].each do |klass|
      assert_equal klass.singleton_methods(false).grep_v(/RBS_TEST/).sort, declared(builder, klass, singleton: true)
                                                          .reject { |m| %i[new allocate].include?(m) },
                   klass.name
    end
  end

  def test_each_call_as_the_signatures_say
    tokens = Ostrel::Tokens.new(KEY, texts: :printable)
    other = Ostrel::Tokens.new(OTHER_KEY, texts: :printable)
    token = tokens.encrypt("some text")
    [tokens.decrypt(token), tokens.rekey(token, other), tokens.key_check, tokens.lenient?,
     tokens.texts, tokens.inspect, tokens.encrypt_many(["a"], threads: 2),
     tokens.decrypt_many([token]), tokens.rekey_many([token], other),
     tokens.encrypt_lines("a\nb"), tokens.decrypt_lines(token), tokens.rekey_lines(token, other)]
    saved = ENV["OSTREL_KEY"]
    ENV["OSTREL_KEY"] = KEY
    Ostrel::Tokens.from_env(lenient: true)
    ENV["OSTREL_KEY"] = saved
    Dir.mktmpdir do |dir|
      File.write(File.join(dir, "key"), KEY)
      Ostrel::Tokens.from_file(File.join(dir, "key"))
      Ostrel::Tokens.from_file(Pathname(dir) / "key", texts: :utf8)
    end
    ring = Ostrel::Keyring.new(tokens, other)
    [ring.attribute(token), ring.decrypt(token), ring.rekey(token), ring.tokens_of("a"),
     ring.tokens, ring.primary, ring.inspect, ring.attribute_many([token]),
     ring.decrypt_many([token]), ring.rekey_many([token]), ring.attribute_lines(token),
     ring.decrypt_lines(token), ring.rekey_lines(token)]
    error = assert_raises(Ostrel::Error) { tokens.decrypt_many(["x"]) }
    [error.status, error.code, error.index, error.line]
    type = Ostrel::ActiveRecord::Type.new(tokens, encoding: "UTF-8")
    [type.type, type.serialize("a"), type.deserialize(token), type == type, type.hash, type.name,
     Marshal.load(Marshal.dump(type))]
    pass
  end
end
