# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# The bulk calls: Arrays and lines, on threads of their own, off the GVL.
require_relative "test_helper"

class BulkEqualsSingleTest < Minitest::Test
  include TestSupport

  def setup
    @random = Random.new(1_000_003)
  end

  def test_many_equal_single_calls
    [false, true].each do |lenient|
      tokens = Ostrel::Tokens.new(KEY, lenient: lenient)
      other = Ostrel::Tokens.new(OTHER_KEY)
      texts = random_texts(1500, @random)
      tokens_of = texts.map { |text| tokens.encrypt(text) }
      [1, 3, nil].each do |threads|
        assert_equal tokens_of, tokens.encrypt_many(texts, threads: threads)
        assert_equal texts, tokens.decrypt_many(tokens_of, threads: threads)
        assert_equal texts.map { |text| other.encrypt(text) },
                     tokens.rekey_many(tokens_of, other, threads: threads)
      end
    end
  end

  def test_lines_equal_single_calls_across_many_parts
    tokens = Ostrel::Tokens.new(KEY)
    other = Ostrel::Tokens.new(OTHER_KEY)
    # About 1.2 MB of lines: several parts for each thread.
    texts = random_texts(30_000, @random, forbidden: "\n")
    data = texts.join("\n")
    expected = texts.map { |text| "#{tokens.encrypt(text)}\n" }.join
    [1, 3, nil].each do |threads|
      assert_equal expected, tokens.encrypt_lines(data, threads: threads)
      assert_equal "#{data}\n", tokens.decrypt_lines(expected, threads: threads)
      assert_equal texts.map { |text| "#{other.encrypt(text)}\n" }.join,
                   tokens.rekey_lines(expected, other, threads: threads)
    end
    assert_equal Encoding::US_ASCII, tokens.encrypt_lines(data).encoding
    assert_equal Encoding::ASCII_8BIT, tokens.decrypt_lines(expected).encoding
  end

  def test_empty_inputs_give_empty_results
    tokens = Ostrel::Tokens.new(KEY)
    assert_equal [], tokens.encrypt_many([])
    assert_equal "", tokens.encrypt_lines("")
    assert_equal "", tokens.decrypt_lines("")
  end

  def test_items_are_converted_as_ruby_converts_arguments
    tokens = Ostrel::Tokens.new(KEY)
    path = Object.new
    def path.to_str = "converted"
    assert_equal [tokens.encrypt("converted")], tokens.encrypt_many([path])
    error = assert_raises(TypeError) { tokens.encrypt_many(["a", 7]) }
    assert_equal "item 1: no implicit conversion of Integer into String", error.message
    assert_raises(TypeError) { tokens.encrypt_many("not an array") }
  end
end

class BulkFailureTest < Minitest::Test
  include TestSupport

  def test_the_first_failing_item_names_its_index
    tokens = Ostrel::Tokens.new(KEY)
    items = Array.new(2000) { |i| "text #{i}" }
    items[1234] = ""
    items[1500] = "a\0"
    [1, 4].each do |threads|
      error = assert_raises(Ostrel::Error) { tokens.encrypt_many(items, threads: threads) }
      assert_equal [1234, nil, "OSTREL_E_TEXT_EMPTY", "item 1234: Text is empty"],
                   [error.index, error.line, error.code, error.message]
    end
  end

  def test_the_first_failing_line_names_its_number_in_the_whole_input
    tokens = Ostrel::Tokens.new(KEY)
    lines = Array.new(60_000) { |i| tokens.encrypt("text #{i}") }
    lines[45_678] = "0123"
    lines[50_000] = "XYZ"
    data = "#{lines.join("\n")}\n"
    [1, 4].each do |threads|
      error = assert_raises(Ostrel::Error) { tokens.decrypt_lines(data, threads: threads) }
      assert_equal [45_679, nil, "OSTREL_E_TOKEN_LENGTH",
                    "line 45679: Token length is not a multiple of 16"],
                   [error.line, error.index, error.code, error.message]
    end
  end
end

class BulkThreadsTest < Minitest::Test
  include TestSupport

  def test_threads_may_share_one_input_string
    tokens = Ostrel::Tokens.new(KEY)
    data = (("x" * 40) + "\n") * 20_000
    expected = tokens.encrypt_lines(data, threads: 1)
    workers = Array.new(4) { Thread.new { tokens.encrypt_lines(data, threads: 2) } }
    assert_equal [expected] * 4, workers.map(&:value)
  end

  def test_an_input_changed_meanwhile_is_read_as_it_was
    tokens = Ostrel::Tokens.new(KEY)
    data = +("#{'y' * 60}\n" * 100_000)
    original = data.dup
    places = Array.new(40) { |i| i * 150_000 }
    changer = Thread.new do
      places.each do |place|
        data.setbyte(place, "z".ord)
        sleep 0.001
      end
    end
    result = tokens.encrypt_lines(data, threads: 1)
    changer.join
    # The call read the String as it was at one moment: some first changes
    # made, none of the later ones.
    text = tokens.decrypt_lines(result)
    made = places.take_while { |place| text.getbyte(place) == "z".ord }
    made.each { |place| original.setbyte(place, "z".ord) }
    assert_equal original, text
  end

  def seconds
    begin_at = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    yield
    Process.clock_gettime(Process::CLOCK_MONOTONIC) - begin_at
  end

  # When some Ruby work started with the call ends, on a thread of its own,
  # as a share of the time the call and the work take one after the other. A
  # call that holds the GVL keeps the Ruby thread waiting until it ends: a
  # share near 1. One that releases it lets the Ruby thread run meanwhile:
  # near a half, the call and the work being made to take about as long.
  # Each time is the least of three rounds, each round taking all three in
  # turn, so that a moment of load elsewhere on the machine falls on none of
  # them. (A count of the other thread's progress during the call would be
  # unsound: when a call ends, Ruby may give the waiting thread a time slice
  # of 100 ms first. The call's own end is not timed either: it may wait as
  # long for the GVL to make its result.)
  def overlap_of(make_call)
    size = 1 << 14
    # Well over Ruby's time slice of 100 ms, which the Ruby thread may take
    # before the call starts.
    size *= 2 while seconds(&make_call.call(size)) < 0.4 && size < 1 << 27
    call = make_call.call(size)
    work = lambda do |count|
      sum = 0
      count.times { |i| sum += i }
    end
    iterations = 200_000
    call_alone = seconds(&call)
    iterations *= 2 while seconds { work.call(iterations) } < call_alone / 4
    iterations = (iterations * call_alone / seconds { work.call(iterations) }).to_i
    rounds = Array.new(3) do
      [seconds(&call), seconds { work.call(iterations) }, work_done_beside(call, work, iterations)]
    end
    call_alone, work_alone, work_beside = rounds.transpose.map(&:min)
    work_beside / (call_alone + work_alone)
  end

  # How long the work, started with the call, takes to end.
  def work_done_beside(call, work, iterations)
    begin_at = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    ended_at = nil
    worker = Thread.new do
      work.call(iterations)
      ended_at = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    end
    call.call
    worker.join
    ended_at - begin_at
  end

  def bulk_calls
    tokens = Ostrel::Tokens.new(KEY)
    other = Ostrel::Tokens.new(OTHER_KEY)
    # Long records: the work without the GVL outweighs what each call does
    # with it (copying its items).
    text = (32..126).map(&:chr).join * 10
    token = tokens.encrypt(text)
    {
      encrypt_many: ->(n) { items = [text] * (n / 64); -> { tokens.encrypt_many(items, threads: 1) } },
      decrypt_many: ->(n) { items = [token] * (n / 64); -> { tokens.decrypt_many(items, threads: 1) } },
      rekey_many: ->(n) { items = [token] * (n / 64); -> { tokens.rekey_many(items, other, threads: 1) } },
      encrypt_lines: ->(n) { data = "#{text}\n" * (n / 64); -> { tokens.encrypt_lines(data, threads: 1) } },
      decrypt_lines: ->(n) { data = "#{token}\n" * (n / 64); -> { tokens.decrypt_lines(data, threads: 1) } },
      rekey_lines: ->(n) { data = "#{token}\n" * (n / 64); -> { tokens.rekey_lines(data, other, threads: 1) } },
      encrypt: ->(n) { long = text * (n / 64); -> { tokens.encrypt(long) } },
    }
  end

  def test_bulk_calls_let_other_threads_run
    # Any of eight tries below 0.85: on a quiet machine each is 0.5 to 0.7,
    # and a loaded one (a dozen of these suites at once on 15 cores) has
    # brought single tries up to 1.2; a call that holds the GVL is at 1
    # every time.
    bulk_calls.each do |name, make_call|
      shares = []
      8.times do
        shares << overlap_of(make_call)
        break if shares.last < 0.85
      end
      assert_operator shares.min, :<, 0.85, "#{name}: #{shares}"
    end
  end

  def test_the_measure_sees_a_call_that_holds_the_gvl
    # Ruby's own hex coding never leaves the GVL.
    make_hex = lambda do |size|
      data = "x" * size
      -> { data.unpack1("H*") }
    end
    # The best of three tries above 0.8: alone it is 1, and a loaded machine
    # (CI's legs side by side) has brought it down to 0.88, still far above
    # the calls that release the GVL.
    shares = Array.new(3) { overlap_of(make_hex) }
    assert_operator shares.max, :>, 0.8, shares.to_s
  end
end
