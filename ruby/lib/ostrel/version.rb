# SPDX-License-Identifier: MIT
# frozen_string_literal: true

module Ostrel
  # The gem's version, which is the C interface's it is built with
  # (Ostrel::LIBRARY_VERSION; a test compares them).
  VERSION = "1.1.0"
end
