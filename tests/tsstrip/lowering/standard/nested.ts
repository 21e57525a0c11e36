// Decorated classes inside decorator expressions and field initialisers: each replayed range
// carries its own lowered class.
const log = (...a: unknown[]) => console.log(...a);
const tag = (label: string) => (v: any, c: any) => { log(label, c.kind, String(c.name)); return v; };
const wrap = (inner: any) => (v: any, c: any) => { log("wrap sees", typeof inner, new inner().x()); };
@wrap(class { @tag("inner") x() { return "inner x"; } })
class Outer {
  @tag("outer field") f = (() => { class Local { @tag("local") m() {} } return new Local(); })();
}
log(new Outer().f.constructor.name);
