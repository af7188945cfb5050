// Types for bench/proc.mjs, so the desktop tests can read the program's processes the same way.

export const CLK_TCK: number;
export function readStat(pid: number | string): { ppid: number; ticks: number } | null;
export function commName(pid: number): string;
/** The process and all its descendants. */
export function tree(pid: number): number[];
export function pssKiB(pid: number): number | null;
/** Anonymous and shared-memory PSS in KiB: what the process made, not the libraries it maps. */
export function ownKiB(pid: number): number | null;
