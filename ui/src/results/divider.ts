// Where the comparison divider stands, in percent of the picture's width, for a pointer at
// `clientX`. Pointers beyond the picture pin it to an edge; a picture with no width yet gives
// no position, so the divider stays where it is.
export function dividerPosition(clientX: number, left: number, width: number): number | undefined {
  if (!(width > 0)) return undefined;
  const percent = ((clientX - left) / width) * 100;
  return Math.min(100, Math.max(0, percent));
}

// The source layer keeps the part left of the divider.
export function sourceClip(position: number): string {
  return `inset(0 ${100 - position}% 0 0)`;
}

// The divider moved by a key: arrows by 1 % (10 % with Shift), Page keys by 10 %, Home and End
// to the edges; nothing for any other key.
export function keyedPosition(key: string, shift: boolean, position: number): number | undefined {
  const step = shift ? 10 : 1;
  const moves: Record<string, number> = {
    ArrowLeft: position - step,
    ArrowDown: position - step,
    ArrowRight: position + step,
    ArrowUp: position + step,
    PageDown: position - 10,
    PageUp: position + 10,
    Home: 0,
    End: 100,
  };
  const next = moves[key];
  return next === undefined ? undefined : Math.min(100, Math.max(0, next));
}

// Scrolls viewer so that the divider at position % of picture's width is in sight: "centre"
// puts it (and the picture's vertical middle) in the middle of the view; "nearest" moves only
// when it is out of sight or within a margin of the edge. Layout offsets, unlike screen boxes,
// are not skewed by the dialog's opening zoom.
export function scrollToShow(viewer: HTMLElement, picture: HTMLElement, position: number, how: "centre" | "nearest") {
  const x = offsetWithin(picture, viewer, "left") + (picture.offsetWidth * position) / 100;
  if (how === "centre") {
    const y = offsetWithin(picture, viewer, "top") + picture.offsetHeight / 2;
    viewer.scrollTo({ left: x - viewer.clientWidth / 2, top: y - viewer.clientHeight / 2 });
    return;
  }
  const margin = Math.min(48, viewer.clientWidth / 4);
  if (x < viewer.scrollLeft + margin || x > viewer.scrollLeft + viewer.clientWidth - margin) {
    viewer.scrollTo({ left: x - viewer.clientWidth / 2, top: viewer.scrollTop });
  }
}

function offsetWithin(element: HTMLElement, ancestor: HTMLElement, side: "left" | "top"): number {
  let offset = 0;
  for (let at: HTMLElement | null = element; at && at !== ancestor; at = at.offsetParent as HTMLElement | null) {
    offset += side === "left" ? at.offsetLeft : at.offsetTop;
  }
  return offset;
}
