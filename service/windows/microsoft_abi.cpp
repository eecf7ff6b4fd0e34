// SPDX-License-Identifier: MIT
// COstrel for hosts built with Microsoft's compiler, on x86 and on x64.
//
// Such a host imports the five members under Microsoft-decorated names
// (microsoft_abi_x86.def, microsoft_abi_x64.def) and catches failures through
// Microsoft's SEH-based C++ exceptions. On x86 both compilers call members
// with __thiscall; on x64 there is one calling convention, `this` in RCX.
// Still, two things differ, so each name leads to an entry point of its own
// here rather than to the GCC member itself:
// - a Microsoft constructor returns `this`, and callers may use it;
// - a GCC exception cannot cross into the host. Each entry point catches it,
//   and only after GCC's catch block has ended (so GCC's runtime has finished
//   with its exception) raises a Microsoft C++ exception in its place: an
//   object laid out like the Microsoft runtime's std::exception, with the
//   run-time type and throw information that runtime reads.
//
// When the host's catch block ends the system unwinds past GCC's frames here:
// nothing with a destructor may be alive in them at that point, and nothing
// is. On x86 they register no SEH handlers. On x64 each has one, GCC's
// personality routine, which the system calls while it searches for the
// host's catch clause as well as while it unwinds: the raise therefore lies
// outside every GCC try block, where that routine lets the exception pass.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "ostrel/ostrel.h"

// Where this module starts in memory; the linker defines it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// What differs between the architectures. Microsoft's runtime tables refer to
// one another and to functions by address on x86; on x64 by 32-bit offset
// from the image base of the module that holds them, which the runtime is
// given as a fourth argument of the raise and finds from a complete-object
// locator through the locator's own offset.
#if defined(_WIN64)
#define OSTREL_THISCALL
using ImageRef = std::int32_t;
constexpr unsigned kLocatorSignature = 1;
constexpr DWORD kRaiseArguments = 4;
#else
#define OSTREL_THISCALL __attribute__((thiscall))
// Microsoft's members take `this` in ECX: these free functions stand in for
// them on purpose, which GCC's pedantic checks call a misuse of thiscall.
#pragma GCC diagnostic ignored "-Wattributes"
using ImageRef = const void*;
constexpr unsigned kLocatorSignature = 0;
constexpr DWORD kRaiseArguments = 3;
#endif

namespace {

// ---------------------------------------------------------------------------
// The exception object the host catches.

// The Microsoft runtime's std::exception: a virtual table pointer, the message
// and whether the runtime is to free the message. It is never to: the host's
// runtime would free it on its own heap, and the messages live in this module.
// std::bad_alloc adds nothing to it.
struct HostException {
    const void* vftable;
    const char* message;
    bool freeMessage;
};
static_assert(sizeof(HostException) == 3 * sizeof(void*),
              "std::exception is 12 bytes on x86, 24 on x64");

ImageRef refTo(const void* target) noexcept {
#if defined(_WIN64)
    return static_cast<ImageRef>(static_cast<const char*>(target) -
                                 reinterpret_cast<const char*>(&__ImageBase));
#else
    return target;
#endif
}

template <typename Function>
ImageRef refToCode(Function* function) noexcept {
    return refTo(reinterpret_cast<const void*>(function));
}

constexpr ImageRef kNoRef{};

// The functions the Microsoft runtime and the host call on that object and on
// the type descriptors below: its two virtual functions, the copy the runtime
// makes for a catch by value, and the destructor it runs when the catch ends.
// On x86 they take `this` in ECX and pop their stack arguments, as
// Microsoft's do.

// The scalar deleting destructor, slot 0 of both virtual tables. Nothing here
// was allocated by the host, so there is nothing to delete.
void* OSTREL_THISCALL keepObject(void* self, unsigned /*flags*/) {
    return self;
}

const char* OSTREL_THISCALL messageOf(const HostException* self) {
    return self->message;
}

HostException* OSTREL_THISCALL copyException(HostException* self, const HostException* other) {
    *self = *other;
    return self;
}

void OSTREL_THISCALL destroyException(HostException*) {}

// ---------------------------------------------------------------------------
// Run-time type information. Apart from the type descriptors and the virtual
// tables, which hold addresses on both architectures, every table refers to
// others through ImageRef, and is therefore filled in as the module loads.

// A type_info: the Microsoft runtime finds the catch clause that matches by
// comparing these, by address and, across modules, by decorated name.
// Writable, because type_info::name() caches a string in `spare`.
struct TypeDescriptor {
    const void* vftable;
    void* spare;
    char name[24];
};

// Where a base class lies inside the object: at its start, no virtual base.
struct Displacement {
    int member;
    int virtualBaseTable;
    int virtualBase;
};
constexpr Displacement kAtStart{0, -1, 0};

// typeid and dynamic_cast on the caught object read these: the object's class
// and its bases, found through the complete-object locator that sits in the
// word before the virtual table.
struct BaseClass {
    ImageRef type;  // TypeDescriptor
    unsigned containedBases;
    Displacement where;
    unsigned attributes;
    ImageRef hierarchy;  // ClassHierarchy
};
constexpr unsigned kHasHierarchy = 0x40;

struct ClassHierarchy {
    unsigned signature;
    unsigned attributes;
    unsigned baseCount;  // the class itself included
    ImageRef bases;      // ImageRef[baseCount], each a BaseClass
};

struct CompleteObjectLocator {
    unsigned signature;
    unsigned offset;
    unsigned constructorOffset;
    ImageRef type;       // TypeDescriptor
    ImageRef hierarchy;  // ClassHierarchy
#if defined(_WIN64)
    ImageRef self;
#endif
};

CompleteObjectLocator locatorOf(const CompleteObjectLocator* self, const TypeDescriptor* type,
                                const void* hierarchy) noexcept {
#if defined(_WIN64)
    return {kLocatorSignature, 0, 0, refTo(type), refTo(hierarchy), refTo(self)};
#else
    static_cast<void>(self);
    return {kLocatorSignature, 0, 0, refTo(type), refTo(hierarchy)};
#endif
}

struct VirtualTable {
    const CompleteObjectLocator* locator;
    void*(OSTREL_THISCALL* scalarDeletingDestructor)(void*, unsigned);
    const char*(OSTREL_THISCALL* what)(const HostException*);
};

// type_info's own virtual table holds only its destructor; no one calls it.
void* const typeInfoTable[] = {reinterpret_cast<void*>(keepObject)};

// The system's msvcrt.dll names the class ::exception, later runtimes
// std::exception: the thrown object can be caught as either.
TypeDescriptor exceptionType{typeInfoTable, nullptr, ".?AVexception@std@@"};
TypeDescriptor olderExceptionType{typeInfoTable, nullptr, ".?AVexception@@"};
TypeDescriptor badAllocType{typeInfoTable, nullptr, ".?AVbad_alloc@std@@"};

extern const ClassHierarchy exceptionHierarchy;
extern const ClassHierarchy badAllocHierarchy;
const BaseClass exceptionBase{refTo(&exceptionType), 0, kAtStart, kHasHierarchy,
                              refTo(&exceptionHierarchy)};
const BaseClass badAllocBase{refTo(&badAllocType), 1, kAtStart, kHasHierarchy,
                             refTo(&badAllocHierarchy)};
const ImageRef exceptionBases[] = {refTo(&exceptionBase)};
const ImageRef badAllocBases[] = {refTo(&badAllocBase), refTo(&exceptionBase)};
const ClassHierarchy exceptionHierarchy{0, 0, 1, refTo(exceptionBases)};
const ClassHierarchy badAllocHierarchy{0, 0, 2, refTo(badAllocBases)};

const CompleteObjectLocator exceptionLocator =
    locatorOf(&exceptionLocator, &exceptionType, &exceptionHierarchy);
const CompleteObjectLocator badAllocLocator =
    locatorOf(&badAllocLocator, &badAllocType, &badAllocHierarchy);
const VirtualTable exceptionTable{&exceptionLocator, keepObject, messageOf};
const VirtualTable badAllocTable{&badAllocLocator, keepObject, messageOf};

// ---------------------------------------------------------------------------
// Throw information: what RaiseException hands to the runtime.

// One type a catch clause may name, and how to copy the object into a clause
// that catches by value.
struct CatchableType {
    unsigned properties;
    ImageRef type;  // TypeDescriptor
    Displacement thisDisplacement;
    int size;
    ImageRef copy;  // copyException
};
constexpr unsigned kIsStdBadAlloc = 0x10;

template <std::size_t count>
struct CatchableTypes {
    int typeCount;
    ImageRef types[count];  // each a CatchableType
};

struct ThrowInfo {
    unsigned attributes;
    ImageRef destroy;  // destroyException
    ImageRef forwardCompatibility;
    ImageRef catchableTypes;  // CatchableTypes
};

CatchableType catchableAs(unsigned properties, const TypeDescriptor* type) noexcept {
    return {properties, refTo(type), kAtStart, sizeof(HostException), refToCode(copyException)};
}

ThrowInfo throwInfoOf(const void* catchableTypes) noexcept {
    return {0, refToCode(destroyException), kNoRef, refTo(catchableTypes)};
}

const CatchableType asException = catchableAs(0, &exceptionType);
const CatchableType asOlderException = catchableAs(0, &olderExceptionType);
const CatchableType asBadAlloc = catchableAs(kIsStdBadAlloc, &badAllocType);
const CatchableTypes<2> exceptionCatches{2, {refTo(&asException), refTo(&asOlderException)}};
const CatchableTypes<3> badAllocCatches{
    3, {refTo(&asBadAlloc), refTo(&asException), refTo(&asOlderException)}};
const ThrowInfo exceptionThrow = throwInfoOf(&exceptionCatches);
const ThrowInfo badAllocThrow = throwInfoOf(&badAllocCatches);

// ---------------------------------------------------------------------------
// Raising it.

struct HostExceptionType {
    const VirtualTable* table;
    const ThrowInfo* throwInfo;
};
constexpr HostExceptionType kException{&exceptionTable, &exceptionThrow};
constexpr HostExceptionType kBadAlloc{&badAllocTable, &badAllocThrow};

struct HostFailure {
    const HostExceptionType* type;
    const char* message;
};

// The host reads what() until its catch block ends, long after GCC's exception
// and its string are gone. The messages form a small fixed set, so each is
// kept here once, for as long as the module is loaded.
const char* lastingMessage(const char* message) noexcept {
    static SRWLOCK lock = SRWLOCK_INIT;
    static char kept[2048];
    static std::size_t used = 0;
    const std::size_t size = std::strlen(message) + 1;
    const char* found = "Ostrel failure whose message could not be kept";
    AcquireSRWLockExclusive(&lock);
    std::size_t at = 0;
    while (at < used && std::strcmp(kept + at, message) != 0) {
        at += std::strlen(kept + at) + 1;
    }
    if (at < used) {
        found = kept + at;
    } else if (size <= sizeof kept - used) {
        std::memcpy(kept + used, message, size);
        found = kept + used;
        used += size;
    }
    ReleaseSRWLockExclusive(&lock);
    return found;
}

// What Microsoft's compiler passes when it throws: the exception code "msc",
// and the magic number of its exception information layout.
constexpr DWORD kMicrosoftCxxException = 0xE06D7363;
constexpr ULONG_PTR kMicrosoftCxxMagic = 0x19930520;

// The object lives in this frame, which stays on the stack until the host's
// catch block ends; the system then unwinds past it.
[[noreturn]] __attribute__((noinline)) void raiseInHost(HostFailure failure) {
    HostException object{&failure.type->table->scalarDeletingDestructor, failure.message, false};
    const ULONG_PTR arguments[] = {kMicrosoftCxxMagic, reinterpret_cast<ULONG_PTR>(&object),
                                   reinterpret_cast<ULONG_PTR>(failure.type->throwInfo),
                                   reinterpret_cast<ULONG_PTR>(&__ImageBase)};
    RaiseException(kMicrosoftCxxException, EXCEPTION_NONCONTINUABLE, kRaiseArguments, arguments);
    std::abort();  // not reached: a noncontinuable exception does not return
}

// Runs one member for the host. The Microsoft exception is raised only after
// the catch blocks, once GCC's exception has been destroyed.
template <typename Call>
auto callForHost(Call call) -> decltype(call()) {
    HostFailure failure;
    try {
        return call();
    } catch (const std::bad_alloc& caught) {
        failure = {&kBadAlloc, lastingMessage(caught.what())};
    } catch (const std::exception& caught) {
        failure = {&kException, lastingMessage(caught.what())};
    } catch (...) {
        failure = {&kException, "Unknown exception"};
    }
    raiseInHost(failure);
}

}  // namespace

// The entry points the .def files export under Microsoft's names.
extern "C" {

COstrel* OSTREL_THISCALL ostrel_msabi_construct(COstrel* self) {
    return callForHost([self] { return new (self) COstrel(); });
}

COstrel* OSTREL_THISCALL ostrel_msabi_assign(COstrel* self, const COstrel* other) {
    return callForHost([self, other] { return &(*self = *other); });
}

char* OSTREL_THISCALL ostrel_msabi_encrypt(COstrel* self, const char* text) {
    return callForHost([self, text] { return self->encrypt(text); });
}

char* OSTREL_THISCALL ostrel_msabi_decrypt(COstrel* self, const char* token) {
    return callForHost([self, token] { return self->decrypt(token); });
}

void OSTREL_THISCALL ostrel_msabi_free_memory(COstrel* self, char* string) {
    callForHost([self, string] { self->freeMemory(string); });
}

}  // extern "C"
