# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# Ostrel::ActiveRecord::Type in a model of Debian's ActiveRecord over an
# in-memory SQLite database.
require_relative "test_helper"
require "active_record"
require "ostrel/active_record"

ActiveRecord::Base.establish_connection(adapter: "sqlite3", database: ":memory:")
ActiveRecord::Migration.verbose = false
ActiveRecord::Schema.define do
  create_table :cards do |table|
    table.string :number
    table.string :holder
  end
end

CARD_TOKENS = Ostrel::Tokens.new(TestSupport::KEY)

class Card < ActiveRecord::Base
  attribute :number, Ostrel::ActiveRecord::Type.new(CARD_TOKENS)
end

class ActiveRecordTypeTest < Minitest::Test
  include TestSupport

  def setup
    Card.delete_all
  end

  def stored_number(card)
    Card.connection.select_value("SELECT number FROM cards WHERE id = #{Integer(card.id)}")
  end

  def test_the_column_holds_the_token_and_the_model_the_text
    card = Card.create!(number: "4111 1111 1111 1111", holder: "Ada")
    assert_equal CARD_TOKENS.encrypt("4111 1111 1111 1111"), stored_number(card)
    read = Card.find(card.id)
    assert_equal "4111 1111 1111 1111", read.number
    assert_equal Encoding::UTF_8, read.number.encoding
    refute read.changed?
    read.update!(number: "5500 0000 0000 0004")
    assert_equal CARD_TOKENS.encrypt("5500 0000 0000 0004"), stored_number(read)
    nothing = Card.create!(number: nil)
    assert_nil stored_number(nothing)
    assert_nil Card.find(nothing.id).number
  end

  def test_look_ups_find_rows_through_the_token
    first = Card.create!(number: "1111", holder: "a")
    second = Card.create!(number: "2222", holder: "b")
    Card.create!(number: "3333", holder: "c")
    assert_equal [first.id], Card.where(number: "1111").pluck(:id)
    assert_equal [first.id, second.id].sort, Card.where(number: %w[1111 2222]).pluck(:id).sort
    assert_equal second, Card.find_by(number: "2222")
    assert_empty Card.where(number: "9999")
    # A text that reads as a token is a text like any other.
    token_text = Card.create!(number: CARD_TOKENS.encrypt("1111"))
    assert_equal [token_text.id], Card.where(number: [CARD_TOKENS.encrypt("1111")]).pluck(:id)
    assert_equal CARD_TOKENS.encrypt(CARD_TOKENS.encrypt("1111")), stored_number(token_text)
  end

  def test_records_marshal_without_the_key
    card = Card.create!(number: "4111 1111 1111 1111")
    read = Card.find(card.id)
    read.number # cast, as a cached record would be
    dump = Marshal.dump(read)
    refute_includes dump, KEY
    loaded = Marshal.load(dump)
    assert_equal "4111 1111 1111 1111", loaded.number
    assert_equal Card.type_for_attribute(:number), loaded.class.type_for_attribute(:number)
    loaded.update!(number: "4000")
    assert_equal CARD_TOKENS.encrypt("4000"), stored_number(loaded)
  end

  def test_types_are_named_by_their_keys_check_value
    type = Ostrel::ActiveRecord::Type.new(CARD_TOKENS)
    assert_equal CARD_TOKENS.key_check, type.name
    assert_equal type, Ostrel::ActiveRecord::Type.new(Ostrel::Tokens.new(KEY))
    lenient = Ostrel::ActiveRecord::Type.new(Ostrel::Tokens.new(KEY, lenient: true))
    assert_equal "#{CARD_TOKENS.key_check}-lenient", lenient.name
    refute_equal type, lenient
    unknown = Marshal.dump(type).sub(CARD_TOKENS.key_check, "000000")
    error = assert_raises(ArgumentError) { Marshal.load(unknown) }
    assert_match(/no Ostrel::ActiveRecord::Type named 000000 in this process/, error.message)
  end

  def test_a_refused_text_is_ostrels_error
    error = assert_raises(Ostrel::Error) { Card.create!(number: "") }
    assert_equal "OSTREL_E_TEXT_EMPTY", error.code
  end
end
