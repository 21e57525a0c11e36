// `accessor` fields without decorators: a getter and a setter over private storage, for
// instance, static and private names, initialisers run in field order.
const log = (...args: unknown[]) => console.log(...args);
let order = 0;

class Counter {
    accessor count = ++order;
    static accessor total: number = 10;
    accessor #secret = "s" + ++order;
    plain = ++order;
    accessor untyped
    reveal() { return this.#secret; }
    set secret(v: string) { this.#secret = v; }
}

const c = new Counter();
log(c.count, c.plain, c.reveal(), c.untyped, Counter.total);
c.count = 5;
Counter.total++;
c.secret = "changed";
log(c.count, Counter.total, c.reveal());
const d = Object.getOwnPropertyDescriptor(Counter.prototype, "count")!;
log(typeof d.get, typeof d.set, Object.keys(c).join(","));
class Sub extends Counter {}
log(new Sub().count, Sub.total);
