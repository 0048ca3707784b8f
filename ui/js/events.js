// The event stream: every State the program sends is rendered; a broken stream is opened again
// 1.5 s later. A break the program does not answer for means it is gone: the page says so at once
// and keeps the last State only as last known, until a new stream's first State brings it back.
import { page } from "./page.js";
import { render, showGone } from "./status.js";

const STREAM_RETRY = 1500;
const PROBE_LIMIT = 2000;  // a program that takes longer to answer is as good as gone

let stream = null, retryTimer = 0, closedForGood = false;

// `onFirst` runs once, when the first State has been rendered or the stream has first failed:
// whatever the status row says by then is what the user sees first.
export function openStream(onFirst = () => {}) {
  clearTimeout(retryTimer);
  const source = new EventSource("/events");
  stream = source;
  source.onmessage = (e) => {
    let next;
    try { next = JSON.parse(e.data); } catch { return; }
    render(next);
    onFirst();
    onFirst = () => {};
  };
  source.onerror = async () => {
    source.close();
    onFirst();
    onFirst = () => {};
    if (closedForGood) return;
    // The program may have ended only this stream; one question tells that from its end.
    const gone = page.gone || !(await answers());
    if (stream !== source || closedForGood) return;  // the user's retry already opened the next
    if (gone) showGone();
    retryTimer = setTimeout(openStream, STREAM_RETRY);
  };
}

async function answers() {
  try {
    await fetch("/api/config", { cache: "no-store", signal: AbortSignal.timeout(PROBE_LIMIT) });
    return true;
  } catch {
    return false;
  }
}

// The user's "Reintentar": the next attempt now rather than at the end of the pause.
export function retryStream() {
  if (closedForGood || (stream && stream.readyState !== EventSource.CLOSED)) return;
  openStream();
}

export const streamOpen = () => !!stream && stream.readyState === EventSource.OPEN;

export function closeStreamForGood() {
  closedForGood = true;
  clearTimeout(retryTimer);
  if (stream) stream.close();
}
