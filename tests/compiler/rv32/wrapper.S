# Entry of the qemu wrapper: native slots, start-up and the return path.
        .section .natives, "ax"
        .option norvc
        j       native_isin             # 0xFFFE0000
        j       native_icos             # 0xFFFE0004
        j       native_fxmul            # 0xFFFE0008
        j       native_irand            # 0xFFFE000C
        j       native_isqrt            # 0xFFFE0010

        .section .text.start, "ax"
        .globl  _start
_start:
        la      sp, wrapper_stack_top
        call    wrapper_load            # reads the request; a0 := &request
        mv      s0, a0
        lw      t0, 8(s0)               # entry address
        lw      a0, 16(s0)
        lw      a1, 20(s0)
        lw      a2, 24(s0)
        lw      a3, 28(s0)
        lw      a4, 32(s0)
        lw      a5, 36(s0)
        li      sp, 0x80fff0            # stack top - 16, as the interpreter sets it
        la      ra, returned            # the interpreter's sentinel cannot be mapped here
        jr      t0
returned:
        la      sp, wrapper_stack_top
        call    wrapper_finish          # a0 = result; writes the reply and exits
1:      j       1b

        .section .bss
        .balign 16
        .space  16384                   # the wrapper's own stack
wrapper_stack_top:
