// Legacy decorators on accessor fields, async methods, a field ended by a line break before a
// computed key, and a class exported from a namespace with a parameter decorator.
const log = (...a: unknown[]) => console.log(...a);
const d = (label: string): any => (t: any, k?: any, desc?: any) => { log(label, typeof t, String(k), desc === undefined ? "none" : Object.keys(desc).sort().join()); };
class A {
  @d("accessor") accessor x = 1;
  @d("static accessor") static accessor y = 2;
  @d("async") async m() {}
  @d("no semicolon") f
  ["k"]() { return 1; }
}
namespace N {
  @d("ns") export class B { constructor(@d("p") x: number) {} }
}
log(new A().x, A.y, new A().k(), new N.B(1) instanceof N.B);
