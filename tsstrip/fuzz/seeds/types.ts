import type { A } from "./a";
import { b, type C, D } from "./b";
export type { A };
export interface Shape<T extends object = {}> { readonly kind: T; size?: number }
type Pair<K, V> = [key: K, value?: V, ...rest: unknown[]];
export const n = b as unknown as number;
let x!: number, y: D = new D<string>();
const s = { a: 1 } satisfies Record<string, number>;
function f<T>(this: Window, a?: T, ...rest: T[]): asserts a is T {}
const g = async <T,>(v: T): Promise<T> => v;
export default function <T>(v: T) { return v!; }
declare global { interface Window { z: 1 } }
