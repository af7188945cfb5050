// What the benches read of the program's processes from /proc.
import { readFileSync, readdirSync } from 'node:fs';

/** Linux reports /proc times in USER_HZ, 100 on every supported platform. */
export const CLK_TCK = 100;

/** The parent and the CPU time (user + system, in ticks) of `pid`, or null when it is gone. */
export function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and parentheses; fields resume after the last ')'.
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
  } catch {
    return null;
  }
}

export function commName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/** The process and all its descendants. */
export function tree(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(name);
    if (!stat) continue;
    const list = children.get(stat.ppid) ?? [];
    list.push(Number(name));
    children.set(stat.ppid, list);
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

/**
 * The process's memory from one read of /proc/<pid>/smaps_rollup, in KiB, or null when it is
 * gone: `pss`, the proportional set size, and `own`, the part of it the process made itself,
 * anonymous memory and shared memory (Pss_Anon + Pss_Shmem). Unlike the whole PSS, `own` does
 * not move with the other programs that map the same libraries: a second WebKit program started
 * beside ours halves our share of libwebkit2gtk and libLLVM, tens of MiB.
 */
export function memoryKiB(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  } catch {
    return null;
  }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN);
  const pss = field('Pss');
  const own = field('Pss_Anon') + field('Pss_Shmem');
  return Number.isNaN(pss) || Number.isNaN(own) ? null : { pss, own };
}

/** Proportional set size in KiB, or null when the process is gone. */
export function pssKiB(pid) {
  return memoryKiB(pid)?.pss ?? null;
}
