// The stub programs' entry point: a jump to the C runtime's _start, placed at a 64 KiB boundary.
// The stub form cannot hold a byte of 255 among a program's first 100 bytes, and the ELF header's
// entry address is one of them: where the linker puts _start depends on everything linked before
// it, so the entry is pinned to an address whose two low bytes are zero.
#if defined(__x86_64__)
asm(".pushsection .text.bramble_stub_entry,\"ax\",@progbits\n"
    ".balign 65536\n"
    ".globl bramble_stub_entry\n"
    ".type bramble_stub_entry,@function\n"
    "bramble_stub_entry:\n"
    "    jmp _start\n"
    ".size bramble_stub_entry, . - bramble_stub_entry\n"
    ".popsection\n");
#endif
