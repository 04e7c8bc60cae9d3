; SPDX-License-Identifier: GPL-2.0-or-later
; Image A (variant 9): AMD-type flash with the unlock cycles at 0xC00AAA /
; 0xC00554 and a reset before each command, sector erase polled at the
; sector, firmware header at 0xC04000, codes 0x80 to 0x8F; flash can be
; programmed from a raw stream (0x8B) as on image B: at 115200 baud it keeps
; up while a word programs within 188 us (see _stream in monitor.s).
; Programs and erases only 0xC08000 to 0xC7FFFF: the boot sectors below
; stay as they are.

FLASH_BASE       = 0xC00000
FLASH_END        = 0xC80000
AREA_START       = 0xC08000
AREA_END         = 0xC80000
FLASH_U          = 0xC00AAA
FLASH_L          = 0xC00554
FW_HEADER        = 0xC04000
RATE_ROUND_LIMIT = 38400
CMD_FIRST        = 0x80
CMD_COUNT        = 16

; Back to reading the array.
_flash_reset:
        xld.w   %r4, FLASH_BASE
        xld.w   %r5, 0xF0
        ld.h    [%r4], %r5
        ret

_start_line:
        xld.w   %r12, 9600
        xjp     _line_setup

; Erases the sector at %r12; %r10 = 0.
_erase_sector:
        xcall   _flash_reset
        xcall   _erase_prefix
        xld.w   %r6, 0x30
        ld.h    [%r12], %r6
        xjp     _erase_wait

; 0x83: erase the sector at the (even, in-area) address, ACK.
_cmd_erase_sector:
        xcall   _frame_len
        cmp     %r10, 4
        xjrult  _refuse
        xcall   _get_address
        ld.w    %r1, %r10
        ld.w    %r2, 2
        xcall   _check_area
        ld.w    %r4, %r1
        and     %r4, 1
        or      %r10, %r4
        xjrne   _refuse_area
        ld.w    %r12, %r1
        xcall   _erase_sector
        xjp     _send_ack

; 0x8F: erase everything above the boot sectors; one reply at the end.
_erase_flash:
        xld.w   %r12, erase_list
        xcall   _erase_list
        cmp     %r10, 0
        xjreq   _send_ack
        xjp     _send_nak

        .align  4
erase_list:
        .word   0xC08000, _erase_sector
        .word   0xC10000, _erase_sector
        .word   0xC20000, _erase_sector
        .word   0xC30000, _erase_sector
        .word   0xC40000, _erase_sector
        .word   0xC50000, _erase_sector
        .word   0xC60000, _erase_sector
        .word   0xC70000, _erase_sector
        .word   0, 0

cmd_table:
        .word   _upload_data        ; 0x80
        .word   _download_data      ; 0x81
        .word   _run_code_at        ; 0x82
        .word   _cmd_erase_sector   ; 0x83
        .word   _send_diag          ; 0x84
        .word   0                   ; 0x85
        .word   _baud_control       ; 0x86
        .word   0                   ; 0x87
        .word   _check_firmware     ; 0x88
        .word   _flash_program      ; 0x89
        .word   0                   ; 0x8A
        .word   _stream_flash       ; 0x8B
        .word   _flash_crc          ; 0x8C
        .word   0                   ; 0x8D
        .word   _stream_packed      ; 0x8E
        .word   _erase_flash        ; 0x8F
