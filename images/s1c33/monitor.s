; SPDX-License-Identifier: GPL-2.0-or-later
; Serial flash monitor for the S1C33 boards: the part both images share.
;
; It is assembled after the image's configuration file (constants) and
; before the image's own routines (flash commands, erase lists, command
; table); see the image_*.s files.
;
; Register use: routines below _main keep %r0-%r3 and may change %r4-%r13;
; %r12/%r13 carry arguments, %r10 (and %r11) the results. _main keeps the
; frame buffer in %r0 for the command handlers.

SER_TXD     = 0x401E5
SER_RXD     = 0x401E6
SER_STATUS  = 0x401E7
SER_CONTROL = 0x401E8
SER_IRDA    = 0x401E9
TIMER3_CTL  = 0x4016C
TIMER3_RLD  = 0x4016D
PORT_FUNC   = 0x402D0
PRESCALE_EN = 0x4014E
PRESCALE_SI = 0x40146

ACK = 0x06
NAK = 0x15
STX = 0x02
ETX = 0x03
ENQ = 0x05
RSP_DATA = 0x92
RSP_DIAG = 0x94

DIAG_CHECKSUM    = 0x43
DIAG_BLANK       = 0x44
DIAG_EMPTY       = 0x45
DIAG_MAGIC       = 0x46
DIAG_NO_FUNCTION = 0x61
DIAG_BAD_FRAME   = 0x62
DIAG_FRAME_SUM   = 0x63
DIAG_BAD_RATE    = 0x64
DIAG_AREA        = 0x66
DIAG_NOT_ERASED  = 0x72
DIAG_WORD_FAILED = 0x73
DIAG_STREAM_LINE = 0x75             ; a stream byte timed out or was overrun
DIAG_PACKED      = 0x76             ; a corrupt packed block, or a decoder overrun

CRC_MAX      = 0x10000              ; most bytes one CRC command covers
SOURCE_CLOCK = 12504000
STACK_TOP    = 0x20000                ; the end of RAM
IO_START     = 0x40000                ; on-chip registers
IO_END       = 0x50000
FRAME_WORDS  = 65                   ; 260-byte frame buffer

        .org    0x800
_start: ld.w    %r4, 0
        ld.w    %psr, %r4           ; interrupts off
        xld.w   %r4, STACK_TOP
        ld.w    %sp, %r4
        xcall   _main
_stop:  xjp     _stop

; Hook called after a bad frame.
_wait:  ret

; %r10 = the %r13 bytes at %r12, most significant first.
_get_n_bytes:
        ld.w    %r10, 0
gnb_next:
        cmp     %r13, 0
        jreq    gnb_done
        ld.ub   %r4, [%r12]+
        sll     %r10, 8
        or      %r10, %r4
        sub     %r13, 1
        jp      gnb_next
gnb_done:
        ret

; %r10 = the address in the four bytes at %r12.
_get_address:
        ld.w    %r13, 4
        xjp     _get_n_bytes

; %r10 = 1 when %r12 is odd, else 0.
_is_odd:
        ld.w    %r10, %r12
        and     %r10, 1
        ret

; DiagWord = %r12.
_set_diag:
        ld.w    %r4, 0
        ld.h    [%r4], %r12
        ret

; Sends the byte in %r12 once the transmit buffer is free.
_send_byte:
        xld.w   %r4, SER_STATUS
sb_wait:
        btst    [%r4], 1
        jreq    sb_wait
        xld.w   %r4, SER_TXD
        ld.b    [%r4], %r12
        ret

_send_ack:
        ld.w    %r12, ACK
        xjp     _send_byte

_send_nak:
        xld.w   %r12, NAK
        xjp     _send_byte

; A code without a function (or a frame too short for its command): note
; it and refuse.
_refuse:
        xld.w   %r12, DIAG_NO_FUNCTION
; Refuses with the diagnostic code in %r12.
_refuse_with:
        xcall   _set_diag
        xjp     _send_nak

; An address or count outside what the command may touch: nothing is done.
_refuse_area:
        xld.w   %r12, DIAG_AREA
        xjp     _refuse_with

; %r10 = 0 and %r11 = the byte, or %r10 = 1 after 99,999 empty polls.
_get_byte_timeout:
        xld.w   %r5, 99999
        xld.w   %r4, SER_STATUS
gbt_poll:
        btst    [%r4], 0
        jrne    gbt_got
        sub     %r5, 1
        jrne    gbt_poll
        ld.w    %r10, 1
        ret
gbt_got:
        xld.w   %r4, SER_RXD
        ld.ub   %r11, [%r4]
        ld.w    %r10, 0
        ret

; %r11 = the next byte, however long it takes.
_get_byte_wait:
        xld.w   %r4, SER_STATUS
gbw_poll:
        btst    [%r4], 0
        jreq    gbw_poll
        xld.w   %r4, SER_RXD
        ld.ub   %r11, [%r4]
        ret

; Sends 02 00, the %r13 bytes at %r12, 03.
_send_buffer:
        ld.w    %r6, %r12
        ld.w    %r7, %r13
        ld.w    %r12, STX
        xcall   _send_byte
        ld.w    %r12, 0
        xcall   _send_byte
sbuf_next:
        cmp     %r7, 0
        jreq    sbuf_end
        ld.ub   %r12, [%r6]+
        xcall   _send_byte
        sub     %r7, 1
        jp      sbuf_next
sbuf_end:
        ld.w    %r12, ETX
        xjp     _send_byte

; Reads frames until a good one is in the buffer at %r12: [0] code, [1] len,
; [2..] payload, then the checksum. %r10 = the code. 0x05 while hunting for
; the start is answered with 0x06; bad frames are dropped without a reply.
_get_next_command:
        ld.w    %r7, %r12
gnc_hunt:
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jrne    gnc_hunt
        cmp     %r11, ENQ
        jrne    gnc_start
        ld.w    %r12, ACK
        xcall   _send_byte
        jp      gnc_hunt
gnc_start:
        cmp     %r11, STX
        jrne    gnc_hunt
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jrne    gnc_bad
        cmp     %r11, 0
        jrne    gnc_bad
        xcall   _get_byte_timeout   ; code
        cmp     %r10, 0
        jrne    gnc_bad
        ld.b    [%r7], %r11
        ld.w    %r8, %r11
        xcall   _get_byte_timeout   ; len
        cmp     %r10, 0
        jrne    gnc_bad
        xld.b   [%r7+1], %r11
        add     %r8, %r11
        ld.w    %r9, %r11
        ld.w    %r13, %r7
        add     %r13, 2
gnc_payload:
        cmp     %r9, 0
        jreq    gnc_sum
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jrne    gnc_bad
        ld.b    [%r13]+, %r11
        add     %r8, %r11
        sub     %r9, 1
        jp      gnc_payload
gnc_sum:
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jrne    gnc_bad
        ld.b    [%r13], %r11
        xand    %r8, 0xFF
        cmp     %r11, %r8
        jrne    gnc_bad_sum
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jrne    gnc_bad
        cmp     %r11, ETX
        jrne    gnc_bad
        ld.ub   %r10, [%r7]
        ret
gnc_bad_sum:
        xld.w   %r12, DIAG_FRAME_SUM
        jp      gnc_fault
gnc_bad:
        xld.w   %r12, DIAG_BAD_FRAME
gnc_fault:
        xcall   _set_diag
        xcall   _wait
        xjp     gnc_hunt

; Programs the serial channel for %r12 baud: reload = 12,504,000 / (16 x
; rate), one less at the low rates (up to RATE_ROUND_LIMIT).
_line_setup:
        ld.w    %r5, %r12
        sll     %r5, 4
        xld.w   %r6, SOURCE_CLOCK
        ld.w    %r7, 0
ls_div: cmp     %r6, %r5
        jrult   ls_quot
        sub     %r6, %r5
        add     %r7, 1
        jp      ls_div
ls_quot:
        xld.w   %r4, RATE_ROUND_LIMIT
        cmp     %r12, %r4
        jrugt   ls_program
        sub     %r7, 1
ls_program:
        xld.w   %r4, PORT_FUNC
        ld.ub   %r5, [%r4]
        xoor    %r5, 0xF0
        ld.b    [%r4], %r5
        xld.w   %r4, PRESCALE_EN
        bset    [%r4], 7
        xld.w   %r4, TIMER3_RLD
        ld.b    [%r4], %r7
        xld.w   %r4, SER_CONTROL
        xld.w   %r5, 0xC3
        ld.b    [%r4], %r5
        xld.w   %r4, PRESCALE_SI
        ld.ub   %r5, [%r4]
        or      %r5, 0x0C
        ld.b    [%r4], %r5
        xld.w   %r4, SER_IRDA
        ld.w    %r5, 0x10
        ld.b    [%r4], %r5
        xld.w   %r4, TIMER3_CTL
        ld.w    %r5, 7
        ld.b    [%r4], %r5
        ret

; ---- command handlers: %r0 = the frame buffer ----

; %r10 = the frame's len byte; %r12 = the payload.
_frame_len:
        xld.ub  %r10, [%r0+1]
        ld.w    %r12, %r0
        add     %r12, 2
        ret

; 0x80: reply 92 n <n bytes from the address> checksum; refused outside
; the memory map.
_upload_data:
        xcall   _frame_len
        cmp     %r10, 5
        xjrult  _refuse
        xcall   _get_address
        ld.w    %r1, %r10
        xld.ub  %r2, [%r0+6]
        xcall   _check_mapped
        cmp     %r10, 0
        xjrne   _refuse_area
        ld.w    %r5, %r1            ; source
        ld.w    %r6, %r2            ; n
        xld.w   %r8, RSP_DATA
        ld.b    [%r0], %r8
        xld.b   [%r0+1], %r6
        add     %r8, %r6
        ld.w    %r7, %r0
        add     %r7, 2
        ld.w    %r9, %r6
ud_copy:
        cmp     %r9, 0
        jreq    ud_sum
        ld.ub   %r4, [%r5]+
        ld.b    [%r7]+, %r4
        add     %r8, %r4
        sub     %r9, 1
        jp      ud_copy
ud_sum: ld.b    [%r7], %r8
        ld.w    %r12, %r0
        ld.w    %r13, %r6
        add     %r13, 3
        xjp     _send_buffer

; 0x81: copy len - 4 bytes to the address, ACK; refused outside the
; memory map.
_download_data:
        xcall   _frame_len
        cmp     %r10, 4
        xjrult  _refuse
        ld.w    %r9, %r10
        sub     %r9, 4
        xcall   _get_address
        ld.w    %r1, %r10
        ld.w    %r2, %r9
        xcall   _check_mapped
        cmp     %r10, 0
        xjrne   _refuse_area
        ld.w    %r10, %r1
        ld.w    %r5, %r0
        add     %r5, 6
dd_copy:
        cmp     %r9, 0
        jreq    dd_done
        ld.ub   %r4, [%r5]+
        ld.b    [%r10]+, %r4
        sub     %r9, 1
        jp      dd_copy
dd_done:
        xjp     _send_ack

; 0x82: call the address; nothing is sent.
_run_code_at:
        xcall   _frame_len
        cmp     %r10, 4
        xjrult  _refuse
        xcall   _get_address
        pushn   %r3
        call    %r10
        popn    %r3
        ret

; 0x84: reply 94 02 <DiagWord bytes> checksum.
_send_diag:
        xld.w   %r8, RSP_DIAG
        ld.b    [%r0], %r8
        ld.w    %r5, 2
        xld.b   [%r0+1], %r5
        add     %r8, %r5
        ld.w    %r4, 0
        ld.ub   %r5, [%r4]
        xld.b   [%r0+2], %r5
        add     %r8, %r5
        xld.ub  %r5, [%r4+1]
        xld.b   [%r0+3], %r5
        add     %r8, %r5
        xld.b   [%r0+4], %r8
        ld.w    %r12, %r0
        ld.w    %r13, 5
        xjp     _send_buffer

; 0x86: switch the line to the rate of code 8 to 14, then ACK; NAK at the
; old rate for any other code.
_baud_control:
        xcall   _frame_len
        cmp     %r10, 1
        xjrult  _refuse
        xld.ub  %r5, [%r0+2]
        cmp     %r5, 8
        jrult   bc_bad
        cmp     %r5, 14
        jrugt   bc_bad
        sll     %r5, 2
        xld.w   %r4, rate_table
        add     %r4, %r5
        ld.w    %r12, [%r4]
        xcall   _line_setup
        xjp     _send_ack
bc_bad: xld.w   %r12, DIAG_BAD_RATE
        xcall   _set_diag
        xjp     _send_nak

; 0x88: ACK when the firmware header is valid, NAK otherwise.
_check_firmware:
        xld.w   %r4, FW_HEADER
        ld.w    %r5, [%r4]
        ld.w    %r6, -1
        cmp     %r5, %r6
        jreq    cf_blank
        xld.w   %r6, 0x5A5AA5A5
        cmp     %r5, %r6
        xjreq   _send_ack
        xld.w   %r6, 0xA5A55A5A
        cmp     %r5, %r6
        jrne    cf_magic
        xld.w   %r7, [%r4+4]        ; start
        xld.w   %r8, [%r4+8]        ; count
        xld.w   %r9, [%r4+12]       ; checksum
        cmp     %r8, 0
        jreq    cf_empty
        ; the words summed must be aligned and lie in the flash chip
        ld.w    %r5, %r7
        and     %r5, 3
        xjrne   _refuse_area
        xld.w   %r5, FLASH_BASE
        cmp     %r7, %r5
        xjrult  _refuse_area
        xld.w   %r5, FLASH_END
        cmp     %r7, %r5
        xjruge  _refuse_area
        sub     %r5, %r7
        srl     %r5, 2
        cmp     %r8, %r5
        xjrugt  _refuse_area
        ld.w    %r10, 0
cf_word:
        ld.w    %r5, [%r7]+
        add     %r10, %r5
        ld.w    %r6, 10
cf_pause:
        sub     %r6, 1
        jrne    cf_pause
        sub     %r8, 1
        jrne    cf_word
        not     %r10, %r10
        cmp     %r10, %r9
        xjreq   _send_ack
        xld.w   %r12, DIAG_CHECKSUM
        jp      cf_invalid
cf_blank:
        xld.w   %r12, DIAG_BLANK
        jp      cf_invalid
cf_empty:
        xld.w   %r12, DIAG_EMPTY
        jp      cf_invalid
cf_magic:
        xld.w   %r12, DIAG_MAGIC
cf_invalid:
        xcall   _set_diag
        xjp     _send_nak

; Rates of the codes of CmdSetBaud, at a fixed address.
        .org    0xB6C
rate_table:
        .word   0, 0, 0, 0, 0, 0, 0, 0
        .word   2400, 4800, 7200, 9600, 38400, 56700, 115200

; 0x89: program len - 4 data bytes at the address into flash; bytes land at
; their own addresses (the even address is a word's low byte), the other
; half of a partly written word keeps its value. A block not wholly inside
; the flash area is refused before any flash cycle. Stops at the first word
; that fails: NAK; otherwise ACK.
_flash_program:
        xcall   _frame_len
        cmp     %r10, 4
        xjrult  _refuse
        ld.w    %r2, %r10
        sub     %r2, 4              ; bytes left
        xcall   _get_address
        ld.w    %r1, %r10           ; address
        xcall   _check_area
        cmp     %r10, 0
        xjrne   _refuse_area
        ld.w    %r3, %r0
        add     %r3, 6              ; next data byte
        cmp     %r2, 0
        jreq    fp_ok
        ld.w    %r12, %r1
        xcall   _is_odd
        cmp     %r10, 0
        jreq    fp_pairs
        ; odd start: the first byte is the high half of the word before it
        sub     %r1, 1
        ld.uh   %r13, [%r1]
        xand    %r13, 0xFF
        ld.ub   %r4, [%r3]+
        sll     %r4, 8
        or      %r13, %r4
        ld.w    %r12, %r1
        xcall   _program_word
        cmp     %r10, 0
        jrne    fp_fail
        add     %r1, 2
        sub     %r2, 1
fp_pairs:
        cmp     %r2, 2
        jrult   fp_tail
        ld.ub   %r13, [%r3]+
        ld.ub   %r4, [%r3]+
        sll     %r4, 8
        or      %r13, %r4
        ld.w    %r12, %r1
        xcall   _program_word
        cmp     %r10, 0
        jrne    fp_fail
        add     %r1, 2
        sub     %r2, 2
        jp      fp_pairs
fp_tail:
        cmp     %r2, 0
        jreq    fp_ok
        ; odd tail: the last byte is the low half, the high half stays
        ld.uh   %r13, [%r1]
        xand    %r13, 0xFF00
        ld.ub   %r4, [%r3]
        or      %r13, %r4
        ld.w    %r12, %r1
        xcall   _program_word
        cmp     %r10, 0
        jrne    fp_fail
fp_ok:  xjp     _send_ack
fp_fail:
        xjp     _send_nak

; %r10 = 0 when the block of %r2 bytes at %r1 lies inside one of the
; ranges [start, end) of the list at %r5 (ended by an end of 0), else 1.
_check_in:
        ld.w    %r10, 1
ci_next:
        ld.w    %r6, [%r5]+
        ld.w    %r7, [%r5]+
        cmp     %r7, 0
        jreq    ci_done
        cmp     %r1, %r6
        jrult   ci_next
        cmp     %r1, %r7
        jrugt   ci_next
        ld.w    %r4, %r7
        sub     %r4, %r1
        cmp     %r2, %r4
        jrugt   ci_next
        ld.w    %r10, 0
ci_done:
        ret

; The block lies in the flash area this monitor may program and erase.
_check_area:
        xld.w   %r5, flash_area
        jp      _check_in

; The block lies in memory the board has (CmdReadMem, CmdWriteMem).
_check_mapped:
        xld.w   %r5, memory_map
        jp      _check_in

        .align  4
flash_area:
        .word   AREA_START, AREA_END, 0, 0
memory_map:
        .word   0, STACK_TOP
        .word   IO_START, IO_END
        .word   FLASH_BASE, FLASH_END
        .word   0, 0

; %r10 = the CRC-32 (reflected polynomial 0xEDB88320, initial value and
; final XOR 0xFFFFFFFF) of the %r13 bytes (at least one) from %r12 on, four
; bits at a time through a table of 16 words.
_crc32:
        ld.w    %r10, -1
        xld.w   %r7, crc_nibbles
crc_byte:
        ld.ub   %r4, [%r12]+
        xor     %r10, %r4
        ld.w    %r6, 2              ; two steps of four bits
crc_nibble:
        ld.w    %r5, %r10
        and     %r5, 15
        sll     %r5, 2
        add     %r5, %r7
        ld.w    %r5, [%r5]
        srl     %r10, 4
        xor     %r10, %r5
        sub     %r6, 1
        jrne    crc_nibble
        sub     %r13, 1
        jrne    crc_byte
        not     %r10, %r10
        ret

; 0x8C: payload address (4), count (4). Reply 92 04 <CRC-32 of the count
; bytes at the address, most significant first> checksum. A count of 0 or
; above CRC_MAX, or a range outside the flash area, is refused.
_flash_crc:
        xcall   _frame_len
        cmp     %r10, 8
        xjrult  _refuse
        xcall   _get_address
        ld.w    %r1, %r10           ; address
        xcall   _get_address
        ld.w    %r2, %r10           ; count
        cmp     %r2, 0
        xjreq   _refuse_area
        xld.w   %r4, CRC_MAX
        cmp     %r2, %r4
        xjrugt  _refuse_area
        xcall   _check_area
        cmp     %r10, 0
        xjrne   _refuse_area
        ld.w    %r12, %r1
        ld.w    %r13, %r2
        xcall   _crc32
        xld.w   %r8, RSP_DATA
        ld.b    [%r0], %r8
        ld.w    %r5, 4
        xld.b   [%r0+1], %r5
        add     %r8, %r5
        ld.w    %r7, %r0
        add     %r7, 5              ; the last CRC byte goes first
        ld.w    %r6, 4
fc_byte:
        ld.b    [%r7], %r10
        ld.w    %r5, %r10
        xand    %r5, 0xFF
        add     %r8, %r5
        srl     %r10, 8
        sub     %r7, 1
        sub     %r6, 1
        jrne    fc_byte
        xld.b   [%r0+6], %r8
        ld.w    %r12, %r0
        ld.w    %r13, 7
        xjp     _send_buffer

        .align  4
crc_nibbles:
        .word   0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC
        .word   0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C
        .word   0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C
        .word   0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C

; Programs the word %r13 at the flash address %r12: %r10 = 0, or 1 when it
; does not read back within 10,000 reads.
_program_word:
        xcall   _program_start
        xjp     _program_poll

; Starts programming the word %r13 at the flash address %r12; the chip
; works on by itself. Changes only %r4-%r6.
_program_start:
        xcall   _flash_reset
        xld.w   %r4, FLASH_U
        xld.w   %r5, FLASH_L
        xld.w   %r6, 0xAA
        ld.h    [%r4], %r6
        xld.w   %r6, 0x55
        ld.h    [%r5], %r6
        xld.w   %r6, 0xA0
        ld.h    [%r4], %r6
        ld.h    [%r12], %r13
        ret

; Reads the word at %r12 until it equals %r13: %r10 = 0, or 1 after
; 10,000 reads. Changes only %r6, %r7, %r10 and %r13.
_program_poll:
        ld.uh   %r13, %r13
        xld.w   %r7, 10000
pw_poll:
        ld.uh   %r6, [%r12]
        cmp     %r6, %r13
        jreq    pw_ok
        sub     %r7, 1
        jrne    pw_poll
        ld.w    %r10, 1
        ret
pw_ok:  ld.w    %r10, 0
        ret

; The unlock prefix of an erase: AA 55 80 AA 55.
_erase_prefix:
        xld.w   %r4, FLASH_U
        xld.w   %r5, FLASH_L
        xld.w   %r6, 0xAA
        ld.h    [%r4], %r6
        xld.w   %r7, 0x55
        ld.h    [%r5], %r7
        xld.w   %r8, 0x80
        ld.h    [%r4], %r8
        ld.h    [%r4], %r6
        ld.h    [%r5], %r7
        ret

; Reads the word at %r12 until bit 7 is set; %r10 = 0.
_erase_wait:
        ld.uh   %r6, [%r12]
        xand    %r6, 0x80
        jreq    _erase_wait
        ld.w    %r10, 0
        ret

; Erases the flash areas in the zero-ended list at %r12 (address, erase
; routine): %r10 = 0 when all succeeded.
_erase_list:
        pushn   %r1
        ld.w    %r0, %r12
        ld.w    %r1, 0
el_next:
        ld.w    %r12, [%r0]+
        ld.w    %r4, [%r0]+
        cmp     %r4, 0
        jreq    el_done
        call    %r4
        or      %r1, %r10
        jp      el_next
el_done:
        ld.w    %r10, %r1
        popn    %r1
        ret

; ---- streamed flash programming (CmdStreamFlash) ----

; Payload of a stream: %r2 = count, %r1 = address; %r10 = 0 when they are
; whole words inside the flash area (a count of 0 streams nothing), else
; the diagnostic code to refuse with.
_stream_args:
        xcall   _frame_len
        cmp     %r10, 8
        jrult   sa_short
        xcall   _get_address
        ld.w    %r2, %r10
        xcall   _get_address
        ld.w    %r1, %r10
        ld.w    %r4, %r2
        or      %r4, %r1
        and     %r4, 1
        jrne    sa_area
        ld.w    %r10, 0
        cmp     %r2, 0
        jreq    sa_done
        xcall   _check_area
        cmp     %r10, 0
        jrne    sa_area
sa_done:
        ret
sa_short:
        xld.w   %r10, DIAG_NO_FUNCTION
        ret
sa_area:
        xld.w   %r10, DIAG_AREA
        ret

; Refuses a stream with the code _stream_args gave in %r10.
_stream_refuse:
        ld.w    %r12, %r10
        xjp     _refuse_with

; %r10 = 0 and %r11 = the next byte of a stream, or %r10 = 1 when none
; came within the byte time-out or a byte was lost to an overrun.
_stream_byte:
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jrne    stb_done
        xld.w   %r4, SER_STATUS
        btst    [%r4], 2            ; overrun
        jreq    stb_done
        ld.w    %r10, 1
stb_done:
        ret

; ACK, then program %r2 bytes read raw from the line at %r1, two at a
; time (low byte first). Each word programs while the two bytes of the
; next one arrive; it must have taken before the next word starts. A word
; that is not erased (0x72) or does not take (0x73), or a byte that does
; not come within the byte time-out or is lost to an overrun (0x75), ends
; the programming: the rest of the count is read and dropped until the
; line falls silent, so no raw byte is taken for a frame. One answer at
; the end: ACK when every word took, else NAK with the fault in DiagWord.
;
; At 115200 baud the two bytes of a word take 191 us (11-bit characters);
; the loop's own work per word is about 3 us at 25 MHz, so the flash may
; take up to 188 us to program a word and a stream still keeps up with the
; line (stream_bench finds 188 us on the CPU-level boards). A slower chip
; falls behind by the difference with every word until a byte is overrun:
; 0x75 and NAK at the end.
;
; %r8 = the address of the word being programmed (0: none), %r9 its
; value; the routines called here leave both alone.
_stream:
        xcall   _send_ack
        ld.w    %r8, 0
        xld.w   %r4, SER_STATUS
        ld.b    [%r4], %r8          ; clears the error flags
st_next:
        cmp     %r2, 0
        jreq    st_last
        xcall   _stream_byte
        cmp     %r10, 0
        jrne    st_line
        sub     %r2, 1
        ld.w    %r3, %r11           ; low byte
        xcall   _stream_byte
        cmp     %r10, 0
        jrne    st_line
        sub     %r2, 1
        sll     %r11, 8
        or      %r3, %r11           ; the word
        xcall   _stream_settle      ; the word before must have taken
        cmp     %r10, 0
        jrne    st_failed
        ld.uh   %r4, [%r1]
        xld.w   %r5, 0xFFFF
        cmp     %r4, %r5
        jrne    st_not_erased
        cmp     %r3, %r5
        jreq    st_skip             ; 0xFFFF is left as erased
        ld.w    %r12, %r1
        ld.w    %r13, %r3
        xcall   _program_start
        ld.w    %r8, %r1
        ld.w    %r9, %r3
st_skip:
        add     %r1, 2
        jp      st_next
st_last:
        ld.w    %r3, 0
        xcall   _stream_settle
        cmp     %r10, 0
        jreq    st_answer
        xld.w   %r3, DIAG_WORD_FAILED
        jp      st_answer
st_not_erased:
        xld.w   %r3, DIAG_NOT_ERASED
        jp      st_drain
st_failed:
        xld.w   %r3, DIAG_WORD_FAILED
        jp      st_drain
st_line:
        xld.w   %r3, DIAG_STREAM_LINE
st_drain:
        xcall   _stream_settle      ; a word under way ends first
st_drop:
        cmp     %r2, 0
        jreq    st_answer
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jrne    st_answer
        sub     %r2, 1
        jp      st_drop
st_answer:
        cmp     %r3, 0
        xjreq   _send_ack
        ld.w    %r12, %r3
        xjp     _refuse_with

; The word under way (%r8 its address, 0: none; %r9 its value) ends:
; %r10 = 0 when it took or there was none, else 1; then %r8 = 0.
_stream_settle:
        ld.w    %r10, 0
        cmp     %r8, 0
        jreq    sst_done
        ld.w    %r12, %r8
        ld.w    %r13, %r9
        ld.w    %r8, 0
        xjp     _program_poll
sst_done:
        ret

; 0x8B: stream into flash.
_stream_flash:
        xcall   _stream_args
        cmp     %r10, 0
        xjrne   _stream_refuse
        xjp     _stream

; ---- packed streamed flash programming (CmdStreamPacked) ----
;
; The range comes as blocks of up to 4096 decoded bytes, each behind a
; two-byte header (most significant first): bit 15 set, the block's length
; and its raw bytes; bit 15 clear, the length of its LZ4 block (fewer bytes
; than it decodes to). Each block is unpacked into PK_BUF, credited with one
; 0x11, then programmed word by word (low byte first) from there while the
; bytes of the next blocks arrive. The host keeps at most two blocks on
; their way beyond the last credit, so the ring holds what comes meanwhile.
;
; The UART holds one byte: at 115200 baud one comes every 98 us (2,460
; cycles), so every loop here looks at it often (_pk_take moves a waiting
; byte into the ring). While the command runs: %r3 = bytes received into
; the ring, %r8 = bytes taken from it, %r9 = SER_STATUS.

PK_RING      = 0x10000              ; 16 KB receive ring
PK_RING_MASK = 0x3FFF
PK_BUF       = 0x14000              ; one block unpacked
PK_BLOCK     = 4096
PK_STORED    = 0x8000
PK_CREDIT    = 0x11
PK_POLLS     = 69999                ; empty polls of 10 cycles: the stream's byte time-out
; The command's two words live beyond the block, outside the downloaded code:
; a host that reads the code back finds it as it sent it after any stream.
pk_sp        = PK_BUF + PK_BLOCK    ; the stack at the command's start
pk_left      = pk_sp + 4            ; decoded bytes of the range still to come

; A byte waits in the UART: into the ring. Changes %r4 and %r5.
_pk_take:
        xld.w   %r4, SER_RXD
        ld.ub   %r5, [%r4]
        ld.w    %r4, %r3
        xand    %r4, PK_RING_MASK
        xoor    %r4, PK_RING
        ld.b    [%r4], %r5
        add     %r3, 1
        ret

; %r11 = the next byte of the stream; after the byte time-out without one,
; fault 0x75. Changes %r4, %r5 and %r10.
_pk_get:
        btst    [%r9], 0
        jreq    pg_ready
        xcall   _pk_take
pg_ready:
        xld.w   %r10, PK_POLLS
pg_wait:
        cmp     %r8, %r3
        jrne    pg_have
        btst    [%r9], 0
        jreq    pg_idle
        xcall   _pk_take
        jp      pg_wait
pg_idle:
        sub     %r10, 1
        jrne    pg_wait
        xld.w   %r12, DIAG_STREAM_LINE
        xjp     _pk_fault
pg_have:
        ld.w    %r4, %r8
        xand    %r4, PK_RING_MASK
        xoor    %r4, PK_RING
        ld.ub   %r11, [%r4]
        add     %r8, 1
        ret

; %r11 = the next of the %r2 payload bytes of a packed block left; none
; left: fault 0x76 (the input ends inside a sequence).
_pk_in:
        cmp     %r2, 0
        jreq    pi_none
        sub     %r2, 1
        xjp     _pk_get
pi_none:
        xld.w   %r12, DIAG_PACKED
        xjp     _pk_fault

; A length of 15 goes on: %r12 += each further byte while it is 255.
_pk_more:
        xcall   _pk_in
        add     %r12, %r11
        xcmp    %r11, 255
        jreq    _pk_more
        ret

; Unpacks the %r2 payload bytes of an LZ4 block into PK_BUF up to %r7: a
; token (literals, match length), the literals, and unless the input ends
; there, the match's offset (low byte first) and its bytes. Fault 0x76 for
; a match of offset 0 or before the block's start, more bytes than the
; block holds, or fewer at the end.
_pk_unpack:
        pushn   %r1
        xld.w   %r6, PK_BUF
pu_seq:
        xcall   _pk_in              ; the token
        ld.w    %r1, %r11
        ld.w    %r12, %r11
        srl     %r12, 4
        cmp     %r12, 15
        jrne    pu_lit
        xcall   _pk_more
pu_lit:
        ld.w    %r4, %r7
        sub     %r4, %r6
        cmp     %r12, %r4
        xjrugt  pu_bad
pu_lit_next:
        cmp     %r12, 0
        jreq    pu_lit_end
        xcall   _pk_in
        ld.b    [%r6]+, %r11
        sub     %r12, 1
        jp      pu_lit_next
pu_lit_end:
        cmp     %r2, 0
        xjreq   pu_end              ; the last sequence has no match
        xcall   _pk_in
        ld.w    %r13, %r11
        xcall   _pk_in
        sll     %r11, 8
        or      %r13, %r11          ; the offset
        cmp     %r13, 0
        xjreq   pu_bad
        ld.w    %r4, %r6
        xsub    %r4, PK_BUF
        cmp     %r13, %r4
        xjrugt  pu_bad              ; before the block's first byte
        ld.w    %r12, %r1
        and     %r12, 15
        cmp     %r12, 15
        jrne    pu_match
        xcall   _pk_more
pu_match:
        add     %r12, 4
        ld.w    %r4, %r7
        sub     %r4, %r6
        cmp     %r12, %r4
        xjrugt  pu_bad
        ld.w    %r4, %r6
        sub     %r4, %r13
        ld.w    %r13, %r4           ; the match's first byte
pu_copy:
        ld.ub   %r4, [%r13]+
        ld.b    [%r6]+, %r4
        btst    [%r9], 0
        jreq    pu_copied
        xcall   _pk_take
pu_copied:
        sub     %r12, 1
        jrne    pu_copy
        xjp     pu_seq
pu_end:
        cmp     %r6, %r7
        jrne    pu_bad              ; fewer bytes than the block holds
        popn    %r1
        ret
pu_bad:
        xld.w   %r12, DIAG_PACKED
        xjp     _pk_fault

; Programs PK_BUF up to %r7 from %r1 on, %r1 moving on: each target word
; must read 0xFFFF (else fault 0x72); a word 0xFFFF is left as erased; a
; word that does not read back within 10,000 reads is fault 0x73.
_pk_program:
        xld.w   %r2, PK_BUF
pp_word:
        btst    [%r9], 0
        jreq    pp_look
        xcall   _pk_take
pp_look:
        ld.uh   %r11, [%r2]+
        ld.uh   %r4, [%r1]
        xcmp    %r4, 0xFFFF
        xjrne   pp_not_erased
        xcmp    %r11, 0xFFFF
        jreq    pp_next
        ld.w    %r12, %r1
        ld.w    %r13, %r11
        xcall   _program_start
        xld.w   %r10, 10000
pp_poll:
        btst    [%r9], 0
        jreq    pp_read
        xcall   _pk_take
pp_read:
        ld.uh   %r6, [%r1]
        cmp     %r6, %r11
        jreq    pp_next
        sub     %r10, 1
        jrne    pp_poll
        xld.w   %r12, DIAG_WORD_FAILED
        xjp     _pk_fault
pp_next:
        add     %r1, 2
        cmp     %r2, %r7
        jrne    pp_word
        ret
pp_not_erased:
        xld.w   %r12, DIAG_NOT_ERASED
        xjp     _pk_fault

; A fault (%r12) ends the command: back on its stack, the bytes dropped until
; the line falls silent, then NAK with the fault in DiagWord.
_pk_fault:
        xld.w   %r4, pk_sp
        ld.w    %r5, [%r4]
        ld.w    %sp, %r5
        ld.w    %r3, %r12
pf_drop:
        xcall   _get_byte_timeout
        cmp     %r10, 0
        jreq    pf_drop
        ld.w    %r12, %r3
        xjp     _refuse_with

; 0x8E: a packed stream into flash. Count and address as for 0x8B (a count
; of 0 is refused); ACK, the blocks with their credits, then ACK when every
; word took.
_stream_packed:
        xcall   _stream_args
        cmp     %r10, 0
        xjrne   _stream_refuse
        cmp     %r2, 0
        jrne    sp_start
        xld.w   %r10, DIAG_AREA
        xjp     _stream_refuse
sp_start:
        xld.w   %r4, pk_sp
        ld.w    %r5, %sp
        ld.w    [%r4], %r5
        xld.w   %r4, pk_left
        ld.w    [%r4], %r2
        xcall   _send_ack
        xld.w   %r9, SER_STATUS
        ld.w    %r3, 0
        ld.w    %r8, 0
        ld.b    [%r9], %r8          ; clears the error flags
sp_block:
        xld.w   %r4, pk_left
        ld.w    %r5, [%r4]
        cmp     %r5, 0
        xjreq   _send_ack           ; every word took
        xld.w   %r7, PK_BLOCK
        cmp     %r5, %r7
        jruge   sp_sized
        ld.w    %r7, %r5            ; the last block: what is left
sp_sized:
        sub     %r5, %r7
        ld.w    [%r4], %r5
        xcall   _pk_get             ; the header
        ld.w    %r2, %r11
        sll     %r2, 8
        xcall   _pk_get
        or      %r2, %r11
        xld.w   %r4, PK_STORED
        ld.w    %r5, %r2
        and     %r5, %r4
        jreq    sp_packed
        xor     %r2, %r4
        cmp     %r2, %r7
        jrne    sp_bad              ; stored: exactly the block's bytes
        xadd    %r7, PK_BUF
        xld.w   %r6, PK_BUF
sp_copy:
        xcall   _pk_get
        ld.b    [%r6]+, %r11
        cmp     %r6, %r7
        jrne    sp_copy
        jp      sp_taken
sp_packed:
        cmp     %r2, 0
        jreq    sp_bad
        cmp     %r2, %r7
        jruge   sp_bad              ; packed: fewer bytes than it unpacks to
        xadd    %r7, PK_BUF
        xcall   _pk_unpack
sp_taken:
        btst    [%r9], 2            ; a byte lost to an overrun
        jrne    sp_line
        ld.w    %r12, PK_CREDIT
        xcall   _send_byte
        xcall   _pk_program
        xjp     sp_block
sp_line:
        xld.w   %r12, DIAG_STREAM_LINE
        xjp     _pk_fault
sp_bad:
        xld.w   %r12, DIAG_PACKED
        xjp     _pk_fault

; ---- the command loop ----

_main:
        sub     %sp, FRAME_WORDS
        ld.w    %r0, %sp
        xcall   _start_line
main_next:
        ld.w    %r12, %r0
        xcall   _get_next_command
        xld.w   %r4, CMD_FIRST
        sub     %r10, %r4
        xld.w   %r4, CMD_COUNT
        cmp     %r10, %r4
        jruge   main_refuse
        sll     %r10, 2
        xld.w   %r4, cmd_table
        add     %r4, %r10
        ld.w    %r4, [%r4]
        cmp     %r4, 0
        jreq    main_refuse
        call    %r4
        jp      main_next
main_refuse:
        xcall   _refuse
        jp      main_next
