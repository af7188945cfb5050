// A private X server for the benches: Xvfb picks a free display and says which on a pipe.
import { spawn } from 'node:child_process';

/** Starts Xvfb with one screen of `size` ("1280x800") and resolves to it and its DISPLAY. */
export async function startXvfb(size) {
  // -noreset: otherwise the server resets after every short-lived client such as xdotool.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((ok, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok(`:${text.trim()}`);
    });
    xvfb.on('exit', () => fail(new Error('Xvfb ended')));
  });
  return { xvfb, display };
}
