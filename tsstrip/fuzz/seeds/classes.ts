export abstract class Base<T> implements Iterable<T> {
  declare readonly tag: string;
  protected abstract items: T[];
  static #count: number = 0;
  private readonly map = new Map<string, T>();
  accessor value: T | undefined;
  constructor(public name: string, private readonly id?: number) { super(); }
  get size(): number { return this.items.length; }
  set size(v: number) {}
  abstract at(i: number): T;
  overload(a: string): void;
  overload(a: number): void;
  overload(a: any) {}
  *[Symbol.iterator](): Iterator<T> { yield* this.items; }
}
@sealed class Decorated { @log method() {} @observable field = 1 }
