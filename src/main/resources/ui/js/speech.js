// What the page's live regions say about running work. A screen reader
// reads a live region again each time its text changes, so the texts change
// only when there is something new to say: a new stage, tool or attempt at
// once, a new share done at most every few seconds, never a countdown.
import { progressFraction, sentence, timeLeft } from './format.js';
import { isWorking, rowNames, stageText, startedByUser, toolRows } from './tools.js';

export const SPEECH_INTERVAL_MS = 5000;

function actionOf(state, id) {
  return id ? (state.totalProgress?.subprogress ?? []).find((a) => a?.id === id) ?? null : null;
}

function percent(fraction) {
  return fraction === null ? '' : `${Math.round(fraction * 100)} %`;
}

// A working row: "Demo Web: Downloading, 45 %, about 50 s left". The topic
// is what the text says without the share done and the time left.
export function rowSpeech(state, tool, name) {
  const action = actionOf(state, tool.progress?.progress_id);
  const retry = action?.retry;
  if (retry) {
    const reason = retry.reason ? ` ${sentence(retry.reason)}` : '';
    const text = `${name}:${reason} Retrying, attempt ${Number(retry.attempt) || 1} of ${Number(retry.attempts) || 1}.`;
    return { topic: text, text };
  }
  const stage = (stageText(tool, action?.name) || stageText(tool, tool.progress?.workitem) || 'Starting').replace(/…$/, '');
  const topic = `${name}: ${stage}`;
  const measured = action?.type === 'NORMAL';
  const facts = [percent(measured ? progressFraction(action) : null), measured ? timeLeft(action.time) : ''].filter(Boolean);
  return { topic, text: [topic, ...facts].join(', ') };
}

// The header's total: the tools at work, the share done of all of it, and
// the time left: "Demo Web, Demo DB: 45 %, about 50 s left". One tool's
// work on the list is said by its row alone: the header would say nearly
// the same again.
export function totalSpeech(state, working, names) {
  const total = state.totalProgress;
  const rowSays = working.length === 1 && state.screen === 'tools';
  if (!total || !working.length || rowSays) return { topic: '', text: '' };
  const topic = working.length > 3 ? `${working.length} tools` : working.map((t) => names.get(t.key)).join(', ');
  const facts = [percent(progressFraction(total)), timeLeft(total.time)].filter(Boolean).join(', ');
  return { topic, text: facts ? `${topic}: ${facts}` : `${topic}: working` };
}

// What was said is kept with its time; a text changes when its topic changed
// or, for a new share done, once the interval has passed.
function next(said, now, speech) {
  if (said && said.topic === speech.topic && (said.text === speech.text || now - said.at < SPEECH_INTERVAL_MS)) return said;
  return { ...speech, at: now };
}

// The rows shown and those at work, found again only when the model or what
// the user started changed: every change of the state asks, and a long list
// that nothing changed in is not gone through each time.
let rowsSeen = null;
function rowsAtWork(state) {
  const inputs = [state.model, state.rowErrors, state.starting, state.heldErrors];
  if (rowsSeen?.inputs.every((input, i) => input === inputs[i])) return rowsSeen;
  const rows = toolRows(state);
  const shown = [...rows.local, ...rows.manual, ...rows.remote];
  rowsSeen = { inputs, shown, working: shown.filter((t) => isWorking(t, startedByUser(state, t.key))) };
  return rowsSeen;
}

// The state with its live regions' texts brought up to date at time now;
// the same state when nothing changed.
export function withSpeech(state, now) {
  const { shown, working } = rowsAtWork(state);
  // The names are needed only where something works.
  const names = working.length ? rowNames(shown) : new Map();
  const spoken = {};
  let changed = Object.keys(state.spoken).length !== working.length;
  for (const tool of working) {
    const said = state.spoken[tool.key];
    spoken[tool.key] = next(said, now, rowSpeech(state, tool, names.get(tool.key)));
    changed ||= spoken[tool.key] !== said;
  }
  const total = next(state.spokenTotal, now, totalSpeech(state, working, names));
  if (!changed && total === state.spokenTotal) return state;
  return { ...state, spoken, spokenTotal: total };
}

// What a paint brought to the live regions and alerts, from their texts
// before and now: each text that is in one now and was in none before, once.
// The engine does not hand the regions' changes to assistive technology, so
// the page hands these to the program to say (Controller.announce); a text
// that stays, or an alert drawn again, is not said again.
export function newlySaid(before, now) {
  const said = new Set(before);
  return now.filter((text, i) => text && !said.has(text) && now.indexOf(text) === i);
}
