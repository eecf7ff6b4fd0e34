/* SPDX-License-Identifier: MIT */
/* What the start-up code of Microsoft's runtime would give a test host, for
 * none of it is available here: the entry point, the load configuration and
 * type_info's virtual table. */

/* msvcrt.dll's own argument parser; the runtime's start-up code calls it. */
typedef struct {
    int newMode;
} StartupInfo;
int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                          StartupInfo* info);
void __cdecl exit(int status);
int __cdecl main(int argc, char** argv);

void __cdecl mainCRTStartup(void) {
    int argc = 0;
    char** argv = 0;
    char** environment = 0;
    StartupInfo info = {0};
    __getmainargs(&argc, &argv, &environment, 0, &info);
    exit(main(argc, argv));
}

#if !defined(_WIN64)
/* On x86 the load configuration points the system at the table of the
 * program's exception handlers, which lld-link builds (SafeSEH). Without it
 * lld-link marks the program as having no handlers, and Windows would refuse
 * to call them; C++ catch clauses are such handlers. (x64 programs find
 * their handlers through their unwind tables, and need none of it.) */
extern void* __safe_se_handler_table[];
extern unsigned char __safe_se_handler_count;

typedef struct {
    unsigned long size;
    unsigned long timeDateStamp;
    unsigned short majorVersion;
    unsigned short minorVersion;
    unsigned long globalFlagsClear;
    unsigned long globalFlagsSet;
    unsigned long criticalSectionDefaultTimeout;
    unsigned long deCommitFreeBlockThreshold;
    unsigned long deCommitTotalFreeThreshold;
    void* lockPrefixTable;
    unsigned long maximumAllocationSize;
    unsigned long virtualMemoryThreshold;
    unsigned long processHeapFlags;
    unsigned long processAffinityMask;
    unsigned short csdVersion;
    unsigned short dependentLoadFlags;
    void* editList;
    void* securityCookie;
    void* handlerTable;
    void* handlerCount;
} LoadConfiguration;

const LoadConfiguration _load_config_used = {sizeof(LoadConfiguration),
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             __safe_se_handler_table,
                                             &__safe_se_handler_count};
#endif

/* The virtual table of type_info, which the type descriptors of the host's
 * catch clauses point to. Nothing calls through it. */
const void* const typeInfoTable[1] __asm__("??_7type_info@@6B@") = {0};
