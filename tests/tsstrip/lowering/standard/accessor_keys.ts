// accessor fields named by a computed key, a string or a number: each key evaluated once, in its
// place among the other members' keys.
const order: string[] = [];
function key(k: string) {
    order.push(k);
    return k;
}
class Box {
    accessor [key("a")] = 1;
    [key("b")] = 2;
    accessor "str" = "s";
    accessor 3 = 3;
    static accessor [key("c")]: number = 4;
    accessor [key("d")]
    ["e"]() { return "e"; }
    accessor [key("f")]
    ["g"] = 7;
    static read() { return (Box as any).c; }
}
const box: any = new Box();
box.a += 10;
box[3] = 30;
console.log(order.join(","), box.a, box.b, box.str, box[3], Box.read(), box.d, box.e());
console.log(Object.getOwnPropertyNames(Box.prototype).join(","), Object.keys(box).join(","));
