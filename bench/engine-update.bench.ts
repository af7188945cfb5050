// One brain `update` per display frame: the free pet wandering, and the pet holding the
// pointer during a reminder (the per-frame regrab test and calls). Timing only; never pass/fail.
//   npx vitest bench --run --project unit bench/engine-update.bench.ts
import { bench, describe } from 'vitest';
import { PetBrain } from '../web/src/engine';
import { seededRandom } from '../web/src/engine/testing';

const FRAME_SECS = 1 / 60;

function freeBrain(): PetBrain {
  const brain = new PetBrain({}, { random: seededRandom(3), localHour: () => 12 });
  brain.resize(1920, 1050);
  brain.pointer = { x: 900, y: 500 };
  return brain;
}

function grabbingBrain(): PetBrain {
  const brain = freeBrain();
  brain.remind();
  for (let i = 0; i < 600 && brain.pet.state !== 'grab'; i++) brain.update(FRAME_SECS);
  return brain;
}

describe('PetBrain.update, one frame', () => {
  const free = freeBrain();
  bench('free time', () => {
    free.update(FRAME_SECS);
  });

  const holding = grabbingBrain();
  let wobble = 0;
  bench('holding the pointer', () => {
    // Small pointer moves stay under the regrab distance, so the pet keeps holding.
    wobble = (wobble + 1) % 20;
    holding.pointer = { x: 900 + wobble, y: 500 };
    holding.update(FRAME_SECS);
  });
});
