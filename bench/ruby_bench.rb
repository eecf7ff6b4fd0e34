# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# The Ruby gem beside its peer, ratios measured in one run:
#
#   OPENSSL_CONF=php/tests/openssl-legacy.cnf RUBYLIB=ruby/lib:build/release/ruby/ext \
#       ruby bench/ruby_bench.rb [COUNT [REPEAT]]
#
# Per token, a 17-byte text: Tokens#encrypt against the pipeline a Ruby
# application writes with OpenSSL::Cipher (padding to whole blocks in Ruby,
# Blowfish ECB from OpenSSL's legacy provider, hex by unpack1), made for
# each token (goal: at least 20 times) and keyed once (goal: 3 times). Then
# COUNT 17-byte lines (a million by default): encrypt_lines against a Ruby
# loop of encrypt over the same lines (goal: 3 times), and encrypt_many
# against a loop over an Array. Prints the median of REPEAT runs of each (5
# by default); the runs take turns, so that a change in the machine's load
# falls on all alike. Without the legacy provider the peer's rows are left
# out, with the reason.
require "openssl"
require "ostrel"

KEY = "ExampleKeyTextOfThirtyTwoLetters"
count = Integer(ARGV[0] || 1_000_000)
repeat = Integer(ARGV[1] || 5)

def padded(text)
  pad = (8 - (text.bytesize % 8)) % 8
  text + (pad.chr * pad)
end

def keyed_cipher
  cipher = OpenSSL::Cipher.new("bf-ecb").encrypt
  cipher.key_len = 20
  cipher.key = KEY.byteslice(0, 20)
  cipher.padding = 0
  cipher
end

# The median seconds of each run, the runs taking turns.
def median_seconds(runs, repeat)
  times = runs.transform_values { [] }
  repeat.times do
    runs.each do |name, run|
      begin_at = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      run.call
      times[name] << Process.clock_gettime(Process::CLOCK_MONOTONIC) - begin_at
    end
  end
  times.transform_values { |taken| taken.sort[taken.size / 2] }
end

def report(title, seconds, items, base, goals)
  puts "#{title} (#{items} items)"
  puts format("  %-32s %12s %12s %8s", "call", "ns/item", "M items/s", "ratio")
  seconds.each do |name, taken|
    goal = goals.key?(name) && name != base ? " (goal: #{goals[name]})" : ""
    puts format("  %-32s %12.1f %12.2f %8.1f%s", name, taken * 1e9 / items, items / taken / 1e6,
                seconds[base] / taken, goal)
  end
end

tokens = Ostrel::Tokens.new(KEY)
text = "customer-00000017"
single = [count / 2, 1].max
runs = {}
begin
  keyed_cipher
  cipher = keyed_cipher
  abort "OpenSSL makes another token" unless cipher.update(padded(text)).unpack1("H*") == tokens.encrypt(text)
  runs["OpenSSL::Cipher made per token"] = lambda do
    single.times { (keyed_cipher.update(padded(text)) + keyed_cipher.final).unpack1("H*") }
  end
  runs["OpenSSL::Cipher keyed once"] = -> { single.times { cipher.update(padded(text)).unpack1("H*") } }
rescue OpenSSL::Cipher::CipherError => e
  puts "OpenSSL::Cipher: left out, the legacy provider does not load (set OPENSSL_CONF): #{e.message}"
end
runs["Tokens#encrypt"] = -> { single.times { tokens.encrypt(text) } }
seconds = median_seconds(runs, repeat)
base = runs.key?("OpenSSL::Cipher made per token") ? "OpenSSL::Cipher made per token" : "Tokens#encrypt"
report("encrypt, a 17-byte text", seconds, single, base, { "Tokens#encrypt" => 20 })
if runs.key?("OpenSSL::Cipher keyed once")
  puts format("  Tokens#encrypt against OpenSSL::Cipher keyed once: %.1f (goal: 3)",
              seconds["OpenSSL::Cipher keyed once"] / seconds["Tokens#encrypt"])
end

texts = Array.new(count) { |i| format("customer-%08d", i) }
data = "#{texts.join("\n")}\n"
runs = {
  "Ruby loop of encrypt over lines" => lambda do
    out = +""
    data.each_line(chomp: true) { |line| out << tokens.encrypt(line) << "\n" }
    out
  end,
  "encrypt_lines" => -> { tokens.encrypt_lines(data) },
  "encrypt_lines, threads: 1" => -> { tokens.encrypt_lines(data, threads: 1) },
  "Ruby loop of encrypt over an Array" => -> { texts.map { |one| tokens.encrypt(one) } },
  "encrypt_many" => -> { tokens.encrypt_many(texts) },
  "encrypt_many, threads: 1" => -> { tokens.encrypt_many(texts, threads: 1) },
}
expected = texts.map { |one| "#{tokens.encrypt(one)}\n" }.join
abort "encrypt_lines makes other tokens" unless tokens.encrypt_lines(data) == expected
seconds = median_seconds(runs, repeat)
report("lines and Arrays of 17-byte texts", seconds, count, "Ruby loop of encrypt over lines",
       { "encrypt_lines" => 3 })
puts format("  encrypt_many against the loop over an Array: %.1f",
            seconds["Ruby loop of encrypt over an Array"] / seconds["encrypt_many"])
