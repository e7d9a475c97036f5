// Draws the panel's regions again only where the state they show changed.
// A region remembers which members of the state it read and their values
// (the state is never changed in place: a change makes new objects); while
// those are the same objects, its markup is the last one, not made again.
// A check for updates that changes nothing then draws the header alone,
// however long the list.
import { drawnApart, sameMarkup } from './patch.js';
import { REGIONS } from './view.js';

// The state as the drawing sees it, noting each member it reads.
function watched(state, read) {
  return new Proxy(state, {
    get(target, name, receiver) {
      if (typeof name === 'string') read.add(name);
      return Reflect.get(target, name, receiver);
    },
    has(target, name) {
      if (typeof name === 'string') read.add(name);
      return Reflect.has(target, name);
    },
  });
}

export class RegionPainter {
  constructor(regions = REGIONS) {
    this.regions = regions;
    // By region: {markup, inputs: [[member, value]]} of its last drawing.
    this.drawn = new Map();
  }

  // The markup of every region (markups: RegionMarkup, its rows apart;
  // parts: the whole text, made when read), and the names of those whose
  // markup is not what the last call gave (every region on the first call).
  render(state) {
    const markups = {};
    const changed = [];
    for (const [name, draw] of Object.entries(this.regions)) {
      const last = this.drawn.get(name);
      if (last && last.inputs.every(([member, value]) => state[member] === value)) {
        markups[name] = last.markup;
        continue;
      }
      const read = new Set();
      const drawn = drawnApart(() => draw(watched(state, read)));
      const markup = last && sameMarkup(last.markup, drawn) ? last.markup : drawn;
      this.drawn.set(name, { markup, inputs: [...read].map((member) => [member, state[member]]) });
      markups[name] = markup;
      if (markup !== last?.markup) changed.push(name);
    }
    const parts = {};
    for (const [name, markup] of Object.entries(markups)) Object.defineProperty(parts, name, { enumerable: true, get: () => markup.html });
    return { parts, markups, changed };
  }
}
