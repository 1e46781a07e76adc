// Collects items and hands them over in groups, at most one hand-over per `interval` ms, so a
// burst costs one render instead of one per item. With `leading`, the first item after a quiet
// spell goes at once; without, every item waits for the group. `flush` hands over what waits now;
// `cancel` drops it (returned, so its owner can release it) and leaves no timer behind.
export function createBatcher<T>(apply: (items: T[]) => void, interval: number, leading = true) {
  let queued: T[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last = -Infinity;

  const flush = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (queued.length === 0) return;
    last = performance.now();
    const items = queued;
    queued = [];
    apply(items);
  };

  const push = (item: T) => {
    queued.push(item);
    if (timer !== undefined) return;
    const wait = leading ? last + interval - performance.now() : interval;
    if (wait <= 0) flush();
    else timer = setTimeout(flush, wait);
  };

  const cancel = (): T[] => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    const items = queued;
    queued = [];
    return items;
  };

  return { push, flush, cancel };
}
