// Forwarding stubs of the support library's entries whose parameters the plug-in does not
// know: one small thunk per entry, named like the entry.
//
// A thunk reads its slot and jumps to the entry, so every argument (in registers or on the
// stack, integer or floating) and the return address stay exactly as the caller left them,
// whatever the entry's parameter list. An empty slot goes through the shared binding path,
// which keeps the argument registers across the call that binds the slot and then jumps to
// the entry, or to a function giving the entry's error value.
//
// This file holds nothing but assembly: the compiler does not see the section changes made
// here, so no C++ definition may share the translation unit.

#include "sup_lib_slots.h"

#define SUP_LIB_STRINGIFY2(x) #x
#define SUP_LIB_STRINGIFY(x) SUP_LIB_STRINGIFY2(x)
#define SUP_LIB_SYMBOL(name) SUP_LIB_STRINGIFY(__USER_LABEL_PREFIX__) #name

#if defined(__x86_64__)

// Binding path. Entered by a jump from a thunk, with the slot number in r10 and the stack as
// the caller left it (rsp = 8 mod 16). Saves rcx, rdx, r8, r9 and xmm0-xmm3, which may carry
// arguments, calls sup_lib_thunk_resolve with a 16-byte aligned stack and its 32 bytes of
// home space, restores them and jumps to the answer.
asm(".text\n"
    ".def sup_lib_thunk_bind; .scl 3; .type 32; .endef\n"
    ".p2align 4\n"
    "sup_lib_thunk_bind:\n"
    ".seh_proc sup_lib_thunk_bind\n"
    "  pushq %rcx\n"
    "  .seh_pushreg %rcx\n"
    "  pushq %rdx\n"
    "  .seh_pushreg %rdx\n"
    "  pushq %r8\n"
    "  .seh_pushreg %r8\n"
    "  pushq %r9\n"
    "  .seh_pushreg %r9\n"
    "  subq $0x68, %rsp\n"
    "  .seh_stackalloc 0x68\n"
    "  movaps %xmm0, 0x20(%rsp)\n"
    "  .seh_savexmm %xmm0, 0x20\n"
    "  movaps %xmm1, 0x30(%rsp)\n"
    "  .seh_savexmm %xmm1, 0x30\n"
    "  movaps %xmm2, 0x40(%rsp)\n"
    "  .seh_savexmm %xmm2, 0x40\n"
    "  movaps %xmm3, 0x50(%rsp)\n"
    "  .seh_savexmm %xmm3, 0x50\n"
    "  .seh_endprologue\n"
    "  movl %r10d, %ecx\n"
    "  call " SUP_LIB_SYMBOL(sup_lib_thunk_resolve) "\n"
    "  movaps 0x20(%rsp), %xmm0\n"
    "  movaps 0x30(%rsp), %xmm1\n"
    "  movaps 0x40(%rsp), %xmm2\n"
    "  movaps 0x50(%rsp), %xmm3\n"
    "  addq $0x68, %rsp\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rdx\n"
    "  popq %rcx\n"
    "  jmpq *%rax\n"
    ".seh_endproc\n");

// r10 is volatile and carries no argument in the x64 convention.
#define SUP_LIB_THUNK(slot, name)                                                   \
  asm(".text\n"                                                                     \
      ".globl " SUP_LIB_SYMBOL(name) "\n"                                           \
      ".def " SUP_LIB_SYMBOL(name) "; .scl 2; .type 32; .endef\n"                   \
      ".p2align 4\n" SUP_LIB_SYMBOL(name) ":\n"                                     \
      "  movq " SUP_LIB_SYMBOL(sup_lib_entries) "+8*" #slot "(%rip), %rax\n"        \
      "  testq %rax, %rax\n"                                                        \
      "  jz 1f\n"                                                                   \
      "  jmpq *%rax\n"                                                              \
      "1:\n"                                                                        \
      "  movl $" #slot ", %r10d\n"                                                  \
      "  jmp sup_lib_thunk_bind\n");

#elif defined(__i386__)

// Binding path, with the slot number in eax. ecx and edx are saved for entries that take
// register arguments; sup_lib_thunk_resolve uses the C calling convention.
asm(".text\n"
    ".def sup_lib_thunk_bind; .scl 3; .type 32; .endef\n"
    ".p2align 4\n"
    "sup_lib_thunk_bind:\n"
    "  pushl %ecx\n"
    "  pushl %edx\n"
    "  pushl %eax\n"
    "  call " SUP_LIB_SYMBOL(sup_lib_thunk_resolve) "\n"
    "  addl $4, %esp\n"
    "  popl %edx\n"
    "  popl %ecx\n"
    "  jmp *%eax\n");

#define SUP_LIB_THUNK(slot, name)                                                   \
  asm(".text\n"                                                                     \
      ".globl " SUP_LIB_SYMBOL(name) "\n"                                           \
      ".def " SUP_LIB_SYMBOL(name) "; .scl 2; .type 32; .endef\n"                   \
      ".p2align 4\n" SUP_LIB_SYMBOL(name) ":\n"                                     \
      "  movl " SUP_LIB_SYMBOL(sup_lib_entries) "+4*" #slot ", %eax\n"              \
      "  testl %eax, %eax\n"                                                        \
      "  jz 1f\n"                                                                   \
      "  jmp *%eax\n"                                                               \
      "1:\n"                                                                        \
      "  movl $" #slot ", %eax\n"                                                   \
      "  jmp sup_lib_thunk_bind\n");

#else
#error "forwarding thunks exist for x64 and x86 only"
#endif

#define SUP_LIB_ENTRY(slot, name, fail) SUP_LIB_THUNK(slot, name)
// The entries the plug-in calls have typed stubs in sup_lib_stubs.cpp.
#define SUP_LIB_TYPED_ENTRY(slot, name, fail)
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
