// Types for bench/proc.mjs, so the desktop tests can read the program's processes the same way.

export const CLK_TCK: number;
export function readStat(pid: number | string): { ppid: number; ticks: number } | null;
export function commName(pid: number): string;
/** The process and all its descendants. */
export function tree(pid: number): number[];
export function pssKiB(pid: number): number | null;
/** PSS, and its anonymous and shared-memory part (what the process made, not the libraries it maps), in KiB. */
export function memoryKiB(pid: number): { pss: number; own: number } | null;
