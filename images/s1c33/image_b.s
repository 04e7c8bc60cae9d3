; SPDX-License-Identifier: GPL-2.0-or-later
; Image B (variant 10): flash of 4 KB sectors and 64 KB blocks with the
; unlock cycles at 0xC0AAAA / 0xC05554, erase polled at 0xC05554, firmware
; header at 0xC05000, codes 0x71 to 0x8F: the erase must be armed first
; (one area of the erase list is erased alone by 0x8D without it), records
; go to slots in flash, flash can be programmed from a raw stream
; (at 115200 baud it keeps up while a word programs within 188 us; see
; _stream in monitor.s).
; Programs and erases (apart from the record slots) only 0xC05000 to
; 0xC3FFFF: the boot area below stays as it is.

FLASH_BASE       = 0xC00000
FLASH_END        = 0xC40000
AREA_START       = 0xC05000
AREA_END         = 0xC40000
FLASH_U          = 0xC0AAAA
FLASH_L          = 0xC05554
FW_HEADER        = 0xC05000
RATE_ROUND_LIMIT = 38399
CMD_FIRST        = 0x71
CMD_COUNT        = 31
RECORD_SLOTS     = 0xC02F00
RECORD_SLOT_COUNT = 8
RECORD_DATA_MAX  = 28
START_RATE_WORD  = 2

DIAG_NOT_ARMED   = 0x65
DIAG_NO_SLOT     = 0x74

; This chip needs no reset before a command.
_flash_reset:
        ret

; 115200 baud when the boot loader left 1 in the start-rate word, else
; 9600; the erase starts disarmed.
_start_line:
        ld.w    %r4, 0
        xld.w   %r5, erase_armed
        ld.w    [%r5], %r4
        ld.w    %r4, START_RATE_WORD
        ld.uh   %r5, [%r4]
        cmp     %r5, 1
        jreq    sl_fast
        xld.w   %r12, 9600
        xjp     _line_setup
sl_fast:
        xld.w   %r12, 115200
        xjp     _line_setup

; Erases the 4 KB sector (or the 64 KB block) at %r12 and waits for the
; word at %r13 to read bit 7 set; %r10 = 0.
_erase_sector_at:
        xld.w   %r9, 0x30
        jp      erase_start
_erase_block_at:
        xld.w   %r9, 0x50
erase_start:
        xcall   _erase_prefix
        ld.h    [%r12], %r9
        ld.w    %r12, %r13
        xjp     _erase_wait

; The erase list's routines: the 4 KB sector (or the 64 KB block) at %r12,
; polled at FLASH_L; %r10 = 0.
_erase_sector:
        xld.w   %r13, FLASH_L
        jp      _erase_sector_at
_erase_block:
        xld.w   %r13, FLASH_L
        jp      _erase_block_at

; Erases everything above the boot area and disarms: %r10 = 0 on success.
_erase_all:
        xld.w   %r12, erase_list
        xcall   _erase_list
        ld.w    %r4, 0
        xld.w   %r5, erase_armed
        ld.w    [%r5], %r4
        ret

; 0x87: arm the erase.
_erase_setup:
        ld.w    %r4, 1
        xld.w   %r5, erase_armed
        ld.w    [%r5], %r4
        xjp     _send_ack

; 0x8F: erase when armed; one reply at the end.
_erase_flash:
        xld.w   %r5, erase_armed
        ld.w    %r4, [%r5]
        cmp     %r4, 0
        jrne    ef_armed
        xld.w   %r12, DIAG_NOT_ARMED
        xcall   _set_diag
        xjp     _send_nak
ef_armed:
        xcall   _erase_all
        cmp     %r10, 0
        xjreq   _send_ack
        xjp     _send_nak

; 0x8D: erase one area of the erase list: the payload's address must be
; where an entry of the list starts (a 4 KB sector or a 64 KB block); any
; other address is refused with DIAG_AREA and nothing is erased. No arming
; is needed and the arming is left as it is. The erase is polled in the
; area itself (the word at FLASH_L may hold data with bit 7 clear when its
; sector is not erased with it). One reply at the end: ACK, or NAK when the
; erase failed.
_erase_listed:
        xcall   _frame_len
        cmp     %r10, 4
        xjrult  _refuse
        xcall   _get_address
        xld.w   %r5, erase_list
elx_find:
        ld.w    %r6, [%r5]+
        ld.w    %r4, [%r5]+
        cmp     %r4, 0
        xjreq   _refuse_area
        cmp     %r6, %r10
        jrne    elx_find
        ld.w    %r12, %r6
        ld.w    %r13, %r6
        xld.w   %r5, _erase_block
        cmp     %r4, %r5
        jreq    elx_block
        xcall   _erase_sector_at
        jp      elx_answer
elx_block:
        xcall   _erase_block_at
elx_answer:
        cmp     %r10, 0
        xjreq   _send_ack
        xjp     _send_nak

; 0x71: erase (no arming needed), ACK or NAK, then stream.
_erase_and_stream:
        xcall   _stream_args
        cmp     %r10, 0
        xjrne   _stream_refuse
        xcall   _erase_all
        cmp     %r10, 0
        jrne    eas_nak
        xcall   _send_ack
        xjp     _stream
eas_nak:
        xcall   _send_nak
        xjp     _stream

; 0x8A: store the payload (whole words, at most 28 bytes) in the first free
; record slot: used mark 0, the data, then the NOT of their 16-bit sum.
_store_record:
        xcall   _frame_len
        xld.w   %r4, RECORD_DATA_MAX
        cmp     %r10, %r4
        xjrugt  _refuse
        ld.w    %r4, %r10
        and     %r4, 1
        xjrne   _refuse
        ld.w    %r2, %r10           ; bytes left
        ld.w    %r3, %r12           ; next data byte
        xld.w   %r1, RECORD_SLOTS
        ld.w    %r6, RECORD_SLOT_COUNT
        xld.w   %r5, 0xFFFF
sr_find:
        xld.uh  %r4, [%r1+2]
        cmp     %r4, %r5
        jreq    sr_found
        xadd    %r1, 32
        sub     %r6, 1
        jrne    sr_find
        xld.w   %r12, DIAG_NO_SLOT
        xcall   _set_diag
        xjp     _send_nak
sr_found:
        xld.w   %r4, record_slot
        ld.w    [%r4], %r1
        ld.w    %r4, 0
        xld.w   %r5, record_sum
        ld.w    [%r5], %r4
        ld.w    %r12, %r1
        add     %r12, 2
        ld.w    %r13, 0
        xcall   _program_word
        cmp     %r10, 0
        jrne    sr_failed
        add     %r1, 4
sr_word:
        cmp     %r2, 0
        jreq    sr_sum
        ld.ub   %r13, [%r3]+
        ld.ub   %r4, [%r3]+
        sll     %r4, 8
        or      %r13, %r4
        xld.w   %r5, record_sum
        ld.w    %r4, [%r5]
        add     %r4, %r13
        ld.w    [%r5], %r4
        ld.w    %r12, %r1
        xcall   _program_word
        cmp     %r10, 0
        jrne    sr_failed
        add     %r1, 2
        sub     %r2, 2
        jp      sr_word
sr_sum: xld.w   %r5, record_sum
        ld.w    %r13, [%r5]
        not     %r13, %r13
        ld.uh   %r13, %r13
        xld.w   %r4, record_slot
        ld.w    %r12, [%r4]
        xcall   _program_word
        cmp     %r10, 0
        jrne    sr_failed
        xjp     _send_ack
sr_failed:
        xld.w   %r12, DIAG_WORD_FAILED
        xcall   _set_diag
        xjp     _send_nak

        .align  4
erase_armed:
        .word   0
record_slot:
        .word   0
record_sum:
        .word   0
erase_list:
        .word   0xC05000, _erase_sector
        .word   0xC06000, _erase_sector
        .word   0xC07000, _erase_sector
        .word   0xC08000, _erase_sector
        .word   0xC09000, _erase_sector
        .word   0xC0A000, _erase_sector
        .word   0xC0B000, _erase_sector
        .word   0xC0C000, _erase_sector
        .word   0xC0D000, _erase_sector
        .word   0xC0E000, _erase_sector
        .word   0xC0F000, _erase_sector
        .word   0xC10000, _erase_block
        .word   0xC20000, _erase_block
        .word   0xC30000, _erase_block
        .word   0, 0

cmd_table:
        .word   _erase_and_stream   ; 0x71
        .word   0, 0, 0, 0, 0, 0, 0 ; 0x72-0x78
        .word   0, 0, 0, 0, 0, 0, 0 ; 0x79-0x7F
        .word   _upload_data        ; 0x80
        .word   _download_data      ; 0x81
        .word   _run_code_at        ; 0x82
        .word   0                   ; 0x83
        .word   _send_diag          ; 0x84
        .word   0                   ; 0x85
        .word   _baud_control       ; 0x86
        .word   _erase_setup        ; 0x87
        .word   _check_firmware     ; 0x88
        .word   _flash_program      ; 0x89
        .word   _store_record       ; 0x8A
        .word   _stream_flash       ; 0x8B
        .word   _flash_crc          ; 0x8C
        .word   _erase_listed       ; 0x8D
        .word   _stream_packed      ; 0x8E
        .word   _erase_flash        ; 0x8F
