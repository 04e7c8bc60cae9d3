/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Image C. */
CODE = 0x508000;
VECTORS = 0x510000;
STACK_TOP = 0x518000;
VARS = 0x510400;
INCLUDE monitor.ld
