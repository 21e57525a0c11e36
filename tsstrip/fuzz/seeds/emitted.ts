export enum Color { Red, Green = "g", Blue = Red + 2 }
const enum Flags { None = 0, A = 1 << 0, B = A | 2 }
export namespace Geometry {
  export const origin = { x: 0, y: 0 };
  export namespace Inner { export function area(w: number, h: number) { return w * h; } }
}
import Point = Geometry.Inner;
declare module "ambient" { export const v: number; }
let t = `a${<number>x}b` + /re\/[/]/g.source;
const arrow = (a: number): a is 1 => a === 1;
label: for (const k in obj as any) { if (k) break label; }
