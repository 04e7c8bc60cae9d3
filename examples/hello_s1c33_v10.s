; SPDX-License-Identifier: GPL-2.0-or-later
; Test firmware for a variant-10 board (S1C33, flash at 0xC00000). The
; restart calls 0xC05020; the monitor erases from 0xC05000 on, so the
; firmware brings its header (plain magic) and its entry itself. It announces
; itself on the serial line, at the rate the line already runs at, and sleeps.
        .org    0xC05000
header: .word   0x5A5AA5A5, 0, 0, 0
        .org    0xC05020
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
