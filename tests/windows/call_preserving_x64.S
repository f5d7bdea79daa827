/* int CallPreserving(void *entry, const void *a0, const void *a1, int32_t count,
 *                    void *result, uint32_t misalign, uint32_t mxcsr)
 *
 * Calls a four-argument entry the way an x64 Windows host does (arguments in
 * rcx, rdx, r8, r9; 32 bytes of home space above the return address), with
 * the stack pointer at (32n - misalign) when the call instruction runs (0 or
 * 16: the platform guarantees 16 bytes, never 32), the SSE control register
 * set to `mxcsr`, and known values in every register the callee must
 * preserve. Returns 0 when all came back as they were; otherwise a bit per
 * fault:
 *   1 rsp, 2 rbx, 4 rbp, 8 rdi, 16 rsi, 32 r12, 64 r13, 128 r14, 256 r15,
 *   1 << (9 + k) xmm(6 + k) for k = 0..9, 1 << 19 the SSE control register,
 *   1 << 20 the x87 control word, 1 << 21 the direction flag,
 *   1 << 22 the caller's stack above the home space.
 * The caller's own SSE and x87 control state is restored. Not reentrant. */

    .data
    .balign 16
/* A distinct 16-byte value for each of xmm6 to xmm15. */
xmm_values:
    .quad 0x5E06060606060606, 0x6E06060606060606
    .quad 0x5E07070707070707, 0x6E07070707070707
    .quad 0x5E08080808080808, 0x6E08080808080808
    .quad 0x5E09090909090909, 0x6E09090909090909
    .quad 0x5E10101010101010, 0x6E10101010101010
    .quad 0x5E11111111111111, 0x6E11111111111111
    .quad 0x5E12121212121212, 0x6E12121212121212
    .quad 0x5E13131313131313, 0x6E13131313131313
    .quad 0x5E14141414141414, 0x6E14141414141414
    .quad 0x5E15151515151515, 0x6E15151515151515
saved_frame: .quad 0
call_rsp:    .quad 0
host_mxcsr:  .long 0
after_mxcsr: .long 0
host_x87:    .word 0
after_x87:   .word 0

    .set GUARD, 0x5EC0A1E55EC0A1E5

    .text
    .globl CallPreserving
CallPreserving:
    pushq   %rbp
    pushq   %rbx
    pushq   %rdi
    pushq   %rsi
    pushq   %r12
    pushq   %r13
    pushq   %r14
    pushq   %r15
    subq    $168, %rsp              /* xmm6-xmm15, the caller's control state */
    movdqu  %xmm6, 0(%rsp)
    movdqu  %xmm7, 16(%rsp)
    movdqu  %xmm8, 32(%rsp)
    movdqu  %xmm9, 48(%rsp)
    movdqu  %xmm10, 64(%rsp)
    movdqu  %xmm11, 80(%rsp)
    movdqu  %xmm12, 96(%rsp)
    movdqu  %xmm13, 112(%rsp)
    movdqu  %xmm14, 128(%rsp)
    movdqu  %xmm15, 144(%rsp)
    stmxcsr 160(%rsp)
    fnstcw  164(%rsp)
    movq    %rsp, saved_frame(%rip)
    /* Stack arguments: 168 + 64 bytes pushed, then the return address and
     * the caller's home space. */
    movq    272(%rsp), %r10         /* result */
    movl    280(%rsp), %r11d        /* misalign */
    movl    288(%rsp), %eax         /* mxcsr */
    movl    %eax, host_mxcsr(%rip)

    andq    $-32, %rsp
    subq    %r11, %rsp
    /* 32 bytes the callee must not touch, then its home space. */
    movabsq $GUARD, %r11
    pushq   %r11
    pushq   %r11
    pushq   %r11
    pushq   %r11
    subq    $32, %rsp
    movq    %rsp, call_rsp(%rip)

    movq    %rcx, %rax              /* entry */
    movq    %rdx, %rcx              /* a0 */
    movq    %r8, %rdx               /* a1 */
    movl    %r9d, %r8d              /* count */
    movq    %r10, %r9               /* result */
    fnstcw  host_x87(%rip)
    movabsq $0x5EB0B0B0B0B0B0B0, %rbx
    movabsq $0x5EB9EB9EB9EB9EB9, %rbp
    movabsq $0x5ED1ED1ED1ED1ED1, %rdi
    movabsq $0x5E51E51E51E51E51, %rsi
    movabsq $0x5E12121212121212, %r12
    movabsq $0x5E13131313131313, %r13
    movabsq $0x5E14141414141414, %r14
    movabsq $0x5E15151515151515, %r15
    movdqa  xmm_values+0(%rip), %xmm6
    movdqa  xmm_values+16(%rip), %xmm7
    movdqa  xmm_values+32(%rip), %xmm8
    movdqa  xmm_values+48(%rip), %xmm9
    movdqa  xmm_values+64(%rip), %xmm10
    movdqa  xmm_values+80(%rip), %xmm11
    movdqa  xmm_values+96(%rip), %xmm12
    movdqa  xmm_values+112(%rip), %xmm13
    movdqa  xmm_values+128(%rip), %xmm14
    movdqa  xmm_values+144(%rip), %xmm15
    ldmxcsr host_mxcsr(%rip)
    call    *%rax
    stmxcsr after_mxcsr(%rip)
    fnstcw  after_x87(%rip)

    xorl    %eax, %eax
    pushfq
    popq    %r10
    btq     $10, %r10               /* the direction flag must be clear */
    jnc     1f
    orl     $1 << 21, %eax
    cld
1:  cmpq    call_rsp(%rip), %rsp
    je      1f
    orl     $1, %eax
1:  movabsq $0x5EB0B0B0B0B0B0B0, %r10
    cmpq    %r10, %rbx
    je      1f
    orl     $2, %eax
1:  movabsq $0x5EB9EB9EB9EB9EB9, %r10
    cmpq    %r10, %rbp
    je      1f
    orl     $4, %eax
1:  movabsq $0x5ED1ED1ED1ED1ED1, %r10
    cmpq    %r10, %rdi
    je      1f
    orl     $8, %eax
1:  movabsq $0x5E51E51E51E51E51, %r10
    cmpq    %r10, %rsi
    je      1f
    orl     $16, %eax
1:  movabsq $0x5E12121212121212, %r10
    cmpq    %r10, %r12
    je      1f
    orl     $32, %eax
1:  movabsq $0x5E13131313131313, %r10
    cmpq    %r10, %r13
    je      1f
    orl     $64, %eax
1:  movabsq $0x5E14141414141414, %r10
    cmpq    %r10, %r14
    je      1f
    orl     $128, %eax
1:  movabsq $0x5E15151515151515, %r10
    cmpq    %r10, %r15
    je      1f
    orl     $256, %eax
1:
    /* Each xmm register against its value, all 16 bytes. */
    .macro check_xmm reg, offset, bit
    pcmpeqb xmm_values+\offset(%rip), %xmm\reg
    pmovmskb %xmm\reg, %r10d
    cmpl    $0xFFFF, %r10d
    je      1f
    orl     $1 << \bit, %eax
1:
    .endm
    check_xmm 6, 0, 9
    check_xmm 7, 16, 10
    check_xmm 8, 32, 11
    check_xmm 9, 48, 12
    check_xmm 10, 64, 13
    check_xmm 11, 80, 14
    check_xmm 12, 96, 15
    check_xmm 13, 112, 16
    check_xmm 14, 128, 17
    check_xmm 15, 144, 18
    movl    after_mxcsr(%rip), %r10d
    cmpl    host_mxcsr(%rip), %r10d
    je      1f
    orl     $1 << 19, %eax
1:  movw    after_x87(%rip), %r10w
    cmpw    host_x87(%rip), %r10w
    je      1f
    orl     $1 << 20, %eax
1:  movq    call_rsp(%rip), %rcx
    movabsq $GUARD, %r10
    xorl    %edx, %edx
    .irp offset, 32, 40, 48, 56
    cmpq    %r10, \offset(%rcx)
    setne   %r11b
    orb     %r11b, %dl
    .endr
    testl   %edx, %edx
    jz      1f
    orl     $1 << 22, %eax
1:
    movq    saved_frame(%rip), %rsp
    ldmxcsr 160(%rsp)
    fnclex
    fldcw   164(%rsp)
    movdqu  0(%rsp), %xmm6
    movdqu  16(%rsp), %xmm7
    movdqu  32(%rsp), %xmm8
    movdqu  48(%rsp), %xmm9
    movdqu  64(%rsp), %xmm10
    movdqu  80(%rsp), %xmm11
    movdqu  96(%rsp), %xmm12
    movdqu  112(%rsp), %xmm13
    movdqu  128(%rsp), %xmm14
    movdqu  144(%rsp), %xmm15
    addq    $168, %rsp
    popq    %r15
    popq    %r14
    popq    %r13
    popq    %r12
    popq    %rsi
    popq    %rdi
    popq    %rbx
    popq    %rbp
    ret
