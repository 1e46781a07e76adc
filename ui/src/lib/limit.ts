// Runs `work` over every item with at most `limit` calls in flight at once; the results keep the
// order of the items. A rejection rejects the whole, as Promise.all does.
export async function mapLimited<T, R>(
  items: readonly T[],
  limit: number,
  work: (item: T, index: number) => Promise<R>,
): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await work(items[index], index);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, lane));
  return results;
}

// A gate that lets at most `limit` tasks run at once, the others waiting in arrival order. A
// finishing task hands its slot straight to the next in line, so no newcomer can slip past.
export function createLimiter(limit: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  const acquire = (): Promise<void> | void => {
    if (running < limit) {
      running++;
      return;
    }
    return new Promise<void>((resolve) => waiting.push(resolve));
  };
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else running--;
  };
  return async function run<R>(task: () => Promise<R>): Promise<R> {
    await acquire();
    try {
      return await task();
    } finally {
      release();
    }
  };
}
