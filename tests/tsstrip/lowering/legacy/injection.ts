// Parameter decorators as dependency-injection code writes them: metadata recorded on the class,
// then read back to build an instance.
const log = (...args: unknown[]) => console.log(...args);
const registry = new Map<unknown, unknown[]>();

function Inject(token: string) {
    return (target: any, key: string | undefined, index: number) => {
        const list = registry.get(target) ?? [];
        list[index] = token;
        registry.set(target, list);
    };
}

function Injectable() {
    return (target: any) => { log("injectable", target.name, (registry.get(target) ?? []).join(",")); };
}

const values: Record<string, unknown> = { db: "database", clock: () => 42 };

@Injectable()
class Service {
    constructor(@Inject("db") private readonly db: string, @Inject("clock") public clock: () => number) {}
    describe() { return `${this.db} at ${this.clock()}`; }
}

function create<T>(cls: new (...a: any[]) => T): T {
    const args = (registry.get(cls) ?? []).map((token) => values[token as string]);
    return new cls(...args);
}

log(create(Service).describe());

class Handler {
    handle(@Inject("db") input: string, plain: number, @Inject("clock") later?: unknown) { return input; }
}
log(registry.get(Handler.prototype)?.length, JSON.stringify(registry.get(Handler.prototype)));
