// Types for bench/soak.mjs, so the desktop test can run its short version.

export interface ProcessSample {
  pid: number;
  name: string;
  /** KiB */
  pss: number;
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
  errors: string[];
  stuck: string | null;
  events: Record<string, number>;
}

export function soak(opts?: { hours?: number; speed?: number; program?: string; log?: (line: string) => void }): Promise<SoakResult>;
export function byHour(samples: Sample[]): { hour: number; samples: Sample[] }[];
export function growth(samples: Sample[]): number;
export function report(result: SoakResult): { text: string; ok: boolean };
