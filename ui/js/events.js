// The event stream: every State the program sends is rendered; a broken stream is opened again.
import { render } from "./status.js";

const STREAM_RETRY = 1500;

let stream = null, closedForGood = false;

// `onFirst` runs once, when the first State has been rendered or the stream has first failed:
// whatever the status row says by then is what the user sees first.
export function openStream(onFirst = () => {}) {
  stream = new EventSource("/events");
  stream.onmessage = (e) => {
    let next;
    try { next = JSON.parse(e.data); } catch { return; }
    render(next);
    onFirst();
    onFirst = () => {};
  };
  stream.onerror = () => {
    stream.close();
    onFirst();
    onFirst = () => {};
    if (!closedForGood) setTimeout(() => openStream(), STREAM_RETRY);
  };
}

export const streamOpen = () => !!stream && stream.readyState === EventSource.OPEN;

export function closeStreamForGood() {
  closedForGood = true;
  if (stream) stream.close();
}
