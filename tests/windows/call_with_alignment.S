/* int CallWithAlignment(void *entry, const void *a0, const void *a1,
 *                       int32_t count, void *result, uint32_t misalign)
 *
 * Calls a four-argument caller-cleans entry with the stack pointer at
 * (16n - misalign) when the call instruction runs, and with known values in
 * every register the callee must preserve. Returns 0 when the stack pointer
 * and ebx, esi, edi and ebp came back unchanged; otherwise a bit per fault:
 * 1 stack pointer, 2 ebx, 4 esi, 8 edi, 16 ebp. Not reentrant. */

    .data
    .balign 4
saved_esp: .long 0
saved_ebp: .long 0

    .text
    .globl _CallWithAlignment
_CallWithAlignment:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    %esp, %ebp              /* arguments start at 20(%ebp) */
    movl    20(%ebp), %eax          /* entry */
    movl    40(%ebp), %ecx          /* misalign */
    andl    $-16, %esp
    subl    %ecx, %esp
    pushl   36(%ebp)                /* result */
    pushl   32(%ebp)                /* count */
    pushl   28(%ebp)                /* a1 */
    pushl   24(%ebp)                /* a0 */
    movl    %esp, saved_esp
    movl    %ebp, saved_ebp
    movl    $0x5EB0B0B0, %ebx
    movl    $0x5E51E51E, %esi
    movl    $0x5ED1ED1E, %edi
    movl    $0x5EB9EB9E, %ebp
    call    *%eax
    xorl    %ecx, %ecx
    cmpl    saved_esp, %esp
    je      1f
    orl     $1, %ecx
1:  cmpl    $0x5EB0B0B0, %ebx
    je      2f
    orl     $2, %ecx
2:  cmpl    $0x5E51E51E, %esi
    je      3f
    orl     $4, %ecx
3:  cmpl    $0x5ED1ED1E, %edi
    je      4f
    orl     $8, %ecx
4:  cmpl    $0x5EB9EB9E, %ebp
    je      5f
    orl     $16, %ecx
5:  movl    saved_ebp, %esp
    movl    %ecx, %eax
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret
