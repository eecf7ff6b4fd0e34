# SPDX-License-Identifier: MIT
# frozen_string_literal: true

# The gem as Ostrel's build lays it out (the ostrel-gem target, in
# build/.../ruby/gem): lib/ with the extension built for this Ruby in it, so
# a platform gem for this Ruby's minor version, as a wheel is for its
# interpreter.
require_relative "lib/ostrel/version"

extension = File.join(__dir__, "lib", "ostrel", "ostrel.so")
unless File.exist?(extension)
  abort "#{extension} is missing: make the gem with `cmake --build BUILD --target ostrel-gem`"
end

Gem::Specification.new do |spec|
  spec.name = "ostrel"
  spec.version = Ostrel::VERSION
  spec.summary = "Texts to Blowfish-ECB hex tokens and back, over Ostrel's C interface"
  spec.description = <<~TEXT
    Ostrel::Tokens turns texts into lowercase-hex Blowfish-ECB tokens and back
    with a key keyed once, one at a time or many at once on threads of their
    own; Ostrel::ActiveRecord::Type stores tokens in a model's column while
    the application sees texts.
  TEXT
  spec.authors = ["The Ostrel developers"]
  spec.license = "MIT"
  spec.platform = Gem::Platform.local
  major, minor = RUBY_VERSION.split(".")
  spec.required_ruby_version = [">= #{major}.#{minor}", "< #{major}.#{minor.to_i + 1}"]
  spec.files = Dir.chdir(__dir__) do
    Dir["lib/**/*.rb"] + ["lib/ostrel/ostrel.so", "sig/ostrel.rbs", "LICENSE", "README.md"]
  end
  spec.require_paths = ["lib"]
end
