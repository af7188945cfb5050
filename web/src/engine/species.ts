// Everything that differs between the cat and the dog: constant tables only.

export type Species = 'cat' | 'dog';

/** The six free-time behaviours, in the order the weighted pick walks them. */
export type Behaviour = 'sleep' | 'idle' | 'groom' | 'walk' | 'zoom' | 'play';
export const behaviours: readonly Behaviour[] = ['sleep', 'idle', 'groom', 'walk', 'zoom', 'play'];

/** Behaviour weights; key order is the pick order (`behaviours`). */
export type BehaviourWeights = Record<Behaviour, number>;

/** [x, y, w, h] in sheet pixels, origin at the sheet's top-left; art is 3× its on-screen size. */
export type FrameRect = readonly [x: number, y: number, w: number, h: number];

export type AnimationName =
  | 'walk' | 'run' | 'paw' | 'sleep' | 'belly' | 'eat' | 'loaf' | 'groom' | 'crouch' | 'leap' | 'held';

/** The raised paw relative to the feet point, CSS px at scale 1: `reach` forward, `lift` up. */
export interface PawGeometry {
  readonly reach: number;
  readonly lift: number;
}

export interface SpriteSheet {
  /** Path of the sheet image under the page origin. */
  readonly src: string;
  readonly frames: Readonly<Record<AnimationName, readonly FrameRect[]>>;
  readonly paw: PawGeometry;
}

export interface SpeciesProfile {
  readonly label: string;
  readonly weights: Readonly<BehaviourWeights>;
  /** Walking speed, CSS px per second (not scaled by the pet's size). */
  readonly walk: number;
  /** Running speed, CSS px per second. */
  readonly run: number;
  readonly body: string;
  readonly dark: string;
  readonly light: string;
  readonly ink: string;
  /** Speech bubble of each call during a long reminder. */
  readonly call: string;
  readonly sprites: SpriteSheet;
  /** The very record of `sprites.paw`. */
  readonly paw: PawGeometry;
}

/** Sheet art is stored at this multiple of its on-screen size. */
export const SHEET_ART_SCALE = 3;

const catSheet: SpriteSheet = {
  src: '/pets/cat.webp',
  frames: {
    walk: [[0, 0, 180, 146], [182, 0, 181, 146], [365, 0, 167, 143], [534, 0, 171, 142], [707, 0, 165, 142], [874, 0, 135, 142]],
    run: [[0, 148, 255, 99], [257, 148, 222, 118], [481, 148, 208, 107], [691, 148, 253, 120]],
    paw: [[0, 270, 191, 174], [193, 270, 207, 174], [402, 270, 230, 173]],
    sleep: [[634, 270, 174, 93], [810, 270, 180, 98]],
    belly: [[0, 446, 245, 88], [247, 446, 228, 93]],
    eat: [[477, 446, 244, 95], [723, 446, 225, 94]],
    loaf: [[0, 543, 185, 101]],
    groom: [[187, 543, 167, 125], [356, 543, 166, 127]],
    crouch: [[524, 543, 227, 108]],
    leap: [[753, 543, 250, 119]],
    held: [[0, 672, 112, 178]],
  },
  paw: { reach: 38, lift: 6.4 },
};

const dogSheet: SpriteSheet = {
  src: '/pets/dog.webp',
  frames: {
    walk: [[0, 0, 162, 126], [164, 0, 143, 126], [309, 0, 156, 125], [467, 0, 155, 126], [624, 0, 154, 126], [780, 0, 157, 124]],
    run: [[0, 128, 243, 126], [245, 128, 213, 129], [460, 128, 199, 134], [661, 128, 216, 135]],
    paw: [[0, 265, 165, 174], [167, 265, 175, 175], [344, 265, 218, 170]],
    sleep: [[564, 265, 167, 88], [733, 265, 172, 86]],
    belly: [[0, 442, 216, 86], [218, 442, 206, 87]],
    eat: [[426, 442, 195, 102], [623, 442, 200, 100]],
    loaf: [[0, 546, 207, 69]],
    groom: [[209, 546, 156, 122], [367, 546, 156, 120]],
    crouch: [[525, 546, 181, 124]],
    leap: [[708, 546, 212, 122]],
    held: [[922, 546, 95, 162]],
  },
  paw: { reach: 36, lift: 14.7 },
};

export const spriteSheets: Readonly<Record<Species, SpriteSheet>> = { cat: catSheet, dog: dogSheet };

export const speciesProfiles: Readonly<Record<Species, SpeciesProfile>> = {
  cat: {
    label: '橘貓',
    weights: { sleep: 50, idle: 20, groom: 10, walk: 10, zoom: 5, play: 5 },
    walk: 42,
    run: 260,
    body: '#ef9d4f',
    dark: '#c26a2a',
    light: '#fde3c4',
    ink: '#4a2c17',
    call: '喵～',
    sprites: catSheet,
    paw: catSheet.paw,
  },
  dog: {
    label: '奶油小狗',
    weights: { sleep: 40, idle: 20, groom: 5, walk: 15, zoom: 10, play: 10 },
    walk: 52,
    run: 290,
    body: '#d98a4e',
    dark: '#a85f2b',
    light: '#fff4e6',
    ink: '#3d2614',
    call: '汪！',
    sprites: dogSheet,
    paw: dogSheet.paw,
  },
};
