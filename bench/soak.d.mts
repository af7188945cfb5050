// Types for bench/soak.mjs, so the desktop test can run its short version.

export interface ProcessSample {
  pid: number;
  name: string;
  /** KiB */
  pss: number;
  /** KiB of the PSS that is anonymous or shared memory: the program's own, not its libraries' */
  own: number;
  /** % of one core since the previous sample */
  cpu: number;
}

export interface Sample {
  simSecs: number;
  procs: ProcessSample[];
}

export interface SoakResult {
  hours: number;
  speed: number;
  simSecs: number;
  realSecs: number;
  samples: Sample[];
  /** Web processes left while the pet is home, at the start of each simulated hour. */
  webProcesses: number[];
  errors: string[];
  stuck: string | null;
  events: Record<string, number>;
}

export function soak(opts?: {
  hours?: number;
  speed?: number;
  program?: string;
  /** Steps of the hourly round to leave out: `pause`, `settings`, `change`. */
  skip?: string[];
  /** The ways of ending a reminder taken in turn (default: feed, hold, away, snooze). */
  endings?: string[];
  log?: (line: string) => void;
}): Promise<SoakResult>;
export function byHour(samples: Sample[]): { hour: number; samples: Sample[] }[];
/**
 * Growth (%) of the mean total of the lasting processes (all but the web processes) from the
 * first simulated hour to the last, of `key` (the PSS by default).
 */
export function growth(samples: Sample[], key?: 'pss' | 'own'): number;
export function report(result: SoakResult): { text: string; ok: boolean };
