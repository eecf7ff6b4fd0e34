// SPDX-License-Identifier: MIT
// The code the engine's buffer operations run, for the engine's own tests and
// fuzzers: not part of its interface, and not installed.
//
// Where the processor has BMI1 (x86, checked once at start-up), they run the
// round function with its bit-field extract; elsewhere, and where a test asks
// for it, portable C++. Both give the same results. useEngineCode affects
// every engine in every thread: call it only while no other thread uses one.
// A code the processor lacks leaves the portable one in use. Building an
// engine, and its lone blocks (encryptBlock, decryptBlock), always run the
// portable code.
#ifndef OSTREL_CIPHER_ENGINE_CODE_H
#define OSTREL_CIPHER_ENGINE_CODE_H

namespace ostrel {

enum class EngineCode { kPortable, kBextr };

// True where this build and this processor can run `code`.
bool engineHasCode(EngineCode code);

void useEngineCode(EngineCode code);

// Runs check(code) under each code this processor can run, BMI1's last, so
// that the code in use afterwards is the one picked at start-up.
template <typename Check>
void underEachEngineCode(Check check) {
    for (const EngineCode code : {EngineCode::kPortable, EngineCode::kBextr}) {
        if (engineHasCode(code)) {
            useEngineCode(code);
            check(code);
        }
    }
}

inline const char* nameOf(EngineCode code) {
    return code == EngineCode::kBextr ? "BMI1 code" : "portable code";
}

}  // namespace ostrel

#endif
