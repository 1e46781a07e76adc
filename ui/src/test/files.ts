// Dropped files as the shell hands them to the page: a name, a size, a type and the shell's id.
let nextSource = 1;

export function sourceFile(
  name: string,
  type: string,
  options: { size?: number; path?: string; sourceId?: string; lastModified?: number } = {},
) {
  return {
    name,
    type,
    size: options.size ?? 1,
    lastModified: options.lastModified ?? 0,
    path: options.path ?? `/pics/${name}`,
    sourceId: options.sourceId ?? `s${nextSource++}`,
  };
}
