# SPDX-License-Identifier: MIT
# frozen_string_literal: true

require "active_model"
require "ostrel"

module Ostrel
  # Ostrel for ActiveModel and ActiveRecord.
  module ActiveRecord
    # An attribute type that stores each text's token in the column while the
    # application sees the text:
    #
    #   class Card < ApplicationRecord
    #     attribute :number, Ostrel::ActiveRecord::Type.new(TOKENS)
    #   end
    #   Card.where(number: "4111 1111 1111 1111") # finds the rows by token
    #
    # Texts read back in `encoding` (UTF-8 unless given). A type marshals as
    # its name alone (its key's check value and the handle's rules), never
    # the key: a process that loads a marshaled record, such as one of Rails'
    # caches, finds the Tokens under that name among the types it has made.
    class Type < ::ActiveModel::Type::Value
      @named = {}
      @lock = Mutex.new

      class << self
        # The Tokens of the types made under `name` in this process.
        def tokens_named(name)
          @lock.synchronize { @named[name] } or
            raise ArgumentError, "no #{self} named #{name} in this process: " \
                                 "make the model's type before loading its records"
        end

        # Keeps `tokens` under its name, the first such handle being kept.
        def name_of(tokens)
          name = "#{tokens.key_check}#{'-lenient' if tokens.lenient?}" \
                 "#{"-#{tokens.texts}" if tokens.texts}"
          @lock.synchronize { @named[name] ||= tokens }
          name
        end
      end

      attr_reader :name, :encoding

      def initialize(tokens, encoding: Encoding::UTF_8)
        raise TypeError, "tokens must be an Ostrel::Tokens" unless tokens.is_a?(Ostrel::Tokens)

        super()
        @name = self.class.name_of(tokens)
        @tokens = tokens
        @encoding = Encoding.find(encoding)
      end

      def type
        :ostrel_token
      end

      # A token this type made. ActiveRecord 6.1 serializes the values of an
      # IN list twice when it binds them (where(number: [a, b])): a token of
      # this type's own passes the second time unchanged.
      class Token < ::String
        attr_reader :type_name

        def initialize(token, type_name)
          super(token)
          @type_name = type_name
          freeze
        end
      end

      # The token of the text, for the database and for look-ups.
      def serialize(value)
        return value if value.is_a?(Token) && value.type_name == name

        text = cast(value)
        text.nil? ? nil : Token.new(@tokens.encrypt(text), name)
      end

      def deserialize(token)
        token.nil? ? nil : @tokens.decrypt(token).force_encoding(@encoding)
      end

      def ==(other)
        other.is_a?(Type) && other.name == name && other.encoding == encoding
      end
      alias eql? ==

      def hash
        [self.class, name, encoding].hash
      end

      def marshal_dump
        [name, encoding.name]
      end

      def marshal_load(data)
        @name, encoding = data
        @encoding = Encoding.find(encoding)
        @tokens = self.class.tokens_named(@name)
      end

      private

      def cast_value(value)
        value.to_s
      end
    end
  end
end
