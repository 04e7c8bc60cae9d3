; SPDX-License-Identifier: GPL-2.0-or-later
; Test firmware for a variant-9 board (S1C33, flash at 0xC00000). The
; board's resident entry at 0xC04020 starts it at 0xC08000, the first
; address the monitor erases. It announces itself on the serial line, at
; the rate the line already runs at, and then sleeps.
        .org    0xC08000
start:  xld.w   %r4, 0x20000
        ld.w    %sp, %r4
        xld.w   %r5, banner
next:   ld.ub   %r6, [%r5]+
        cmp     %r6, 0
        jreq    done
        xld.w   %r4, 0x401E7        ; serial status
wait:   btst    [%r4], 1            ; transmit buffer empty?
        jreq    wait
        xld.w   %r4, 0x401E5        ; transmit data
        ld.b    [%r4], %r6
        jp      next
done:   halt
        jp      done
banner: .ascii  "ZO_Zuze test firmware running"
        .byte   13, 10, 0
