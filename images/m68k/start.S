| SPDX-License-Identifier: GPL-2.0-or-later
| Start-up, exception vectors and the DUART interrupt entry.
        .section .note.GNU-stack,"",%progbits

        .section .text.entry,"ax"
        .globl  _entry_point
_entry_point:
        move.w  #0x2700,%sr
        movea.l #__stack_top,%sp
        move.l  #__vectors,%d0
        movec   %d0,%vbr
        | integration module: clock, module configuration, protection, autovectors
        move.w  #0xA206,0xFFF004
        move.w  #0x6208,0xFFF000
        move.b  #0x44,0xFFF021
        move.b  #0x48,0xFFF006
        jsr     _mc_init
        | enter the command loop through an exception frame: format 0, main, SR 0x2200
        clr.w   -(%sp)
        pea     _main
        move.w  #0x2200,-(%sp)
        rte

        .text
        .globl  _duart_interrupt
_duart_interrupt:
        move.w  #0x2700,%sr
        movem.l %d0-%d1/%a0-%a1,-(%sp)
        jsr     _mc_interrupt
        movem.l (%sp)+,%d0-%d1/%a0-%a1
        rte

        .globl  _exception_return
_exception_return:
        rte

        .section .vectors,"a"
        .globl  __vectors
__vectors:
        .long   __stack_top, _entry_point
        .rept   10                      | 2-11
        .long   _exception_return
        .endr
        .long   0, 0, 0                 | 12-14
        .long   _exception_return       | 15
        .rept   8                       | 16-23
        .long   0
        .endr
        .rept   5                       | 24-28
        .long   _exception_return
        .endr
        .long   _duart_interrupt, _duart_interrupt  | 29, 30: autovectors 5 and 6
        .rept   17                      | 31-47
        .long   _exception_return
        .endr
        .rept   16                      | 48-63
        .long   0
        .endr
        .rept   16                      | 64-79
        .long   _exception_return
        .endr
        .long   _duart_interrupt        | 80: the DUART's vector
        .rept   175                     | 81-255
        .long   _exception_return
        .endr
