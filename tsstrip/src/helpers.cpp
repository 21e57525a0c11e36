/*
 * Keeps the source text of each helper function in a table and appends the ones a caller asks for,
 * given as a bit set. The table is indexed by bit position, so entry i is the text for the Helper
 * bit 1 << i. The entries must therefore stay in the same order as the enum: HelperDecorate first,
 * HelperPropKey last. Helpers are written in table order, whatever order the caller set the bits
 * in.
 */
#include "helpers.hpp"

#include <string_view>

namespace tsstrip::detail {
namespace {

// The same behaviour as the helpers TypeScript emits, so that decorators written for its output
// (Reflect.decorate included) see the same calls.
constexpr std::string_view helper_texts[] = {
    // HelperDecorate
    "function __decorate(decorators, target, key, desc) { var c = arguments.length, r = c < 3 ? "
    "target : desc === null ? desc = Object.getOwnPropertyDescriptor(target, key) : desc, d; if "
    "(typeof Reflect === \"object\" && typeof Reflect.decorate === \"function\") r = "
    "Reflect.decorate(decorators, target, key, desc); else for (var i = decorators.length - 1; i "
    ">= 0; i--) if (d = decorators[i]) r = (c < 3 ? d(r) : c > 3 ? d(target, key, r) : "
    "d(target, key)) || r; return c > 3 && r && Object.defineProperty(target, key, r), r; }",
    // HelperParam
    "function __param(paramIndex, decorator) { return function (target, key) { "
    "decorator(target, key, paramIndex); }; }",
    // HelperAddDisposableResource
    "function __addDisposableResource(env, value, async) { if (value !== null && value !== void "
    "0) { if (typeof value !== \"object\" && typeof value !== \"function\") throw new "
    "TypeError(\"Object expected.\"); var dispose, inner; if (async) { if (!Symbol.asyncDispose) "
    "throw new TypeError(\"Symbol.asyncDispose is not defined.\"); dispose = "
    "value[Symbol.asyncDispose]; } if (dispose === void 0) { if (!Symbol.dispose) throw new "
    "TypeError(\"Symbol.dispose is not defined.\"); dispose = value[Symbol.dispose]; if (async) "
    "inner = dispose; } if (typeof dispose !== \"function\") throw new TypeError(\"Object not "
    "disposable.\"); if (inner) dispose = function () { try { inner.call(this); } catch (e) { "
    "return Promise.reject(e); } }; env.stack.push({ value: value, dispose: dispose, async: "
    "async }); } else if (async) { env.stack.push({ async: true }); } return value; }",
    // HelperDisposeResources
    "function __disposeResources(env) { var SuppressedError_ = typeof SuppressedError === "
    "\"function\" ? SuppressedError : function (error, suppressed, message) { var e = new "
    "Error(message); return e.name = \"SuppressedError\", e.error = error, e.suppressed = "
    "suppressed, e; }; function fail(e) { env.error = env.hasError ? new SuppressedError_(e, "
    "env.error, \"An error was suppressed during disposal.\") : e; env.hasError = true; } var r, "
    "s = 0; function next() { while (r = env.stack.pop()) { try { if (!r.async && s === 1) "
    "return s = 0, env.stack.push(r), Promise.resolve().then(next); if (r.dispose) { var result "
    "= r.dispose.call(r.value); if (r.async) return s |= 2, Promise.resolve(result).then(next, "
    "function (e) { fail(e); return next(); }); } else s |= 1; } catch (e) { fail(e); } } if (s "
    "=== 1) return env.hasError ? Promise.reject(env.error) : Promise.resolve(); if "
    "(env.hasError) throw env.error; } return next(); }",
    // HelperEsDecorate
    "function __esDecorate(ctor, descriptorIn, decorators, contextIn, initializers, "
    "extraInitializers) { function accept(f) { if (f !== void 0 && typeof f !== \"function\") "
    "throw new TypeError(\"Function expected\"); return f; } var kind = contextIn.kind, key = "
    "kind === \"getter\" ? \"get\" : kind === \"setter\" ? \"set\" : \"value\"; var target = "
    "!descriptorIn && ctor ? contextIn[\"static\"] ? ctor : ctor.prototype : null; var "
    "descriptor = descriptorIn || (target ? Object.getOwnPropertyDescriptor(target, "
    "contextIn.name) : {}); var _, done = false; for (var i = decorators.length - 1; i >= 0; "
    "i--) { var context = {}; for (var p in contextIn) context[p] = p === \"access\" ? {} : "
    "contextIn[p]; for (var p in contextIn.access) context.access[p] = contextIn.access[p]; "
    "context.addInitializer = function (f) { if (done) throw new TypeError(\"Cannot add "
    "initializers after decoration has completed\"); extraInitializers.push(accept(f || null)); "
    "}; var result = (0, decorators[i])(kind === \"accessor\" ? { get: descriptor.get, set: "
    "descriptor.set } : descriptor[key], context); if (kind === \"accessor\") { if (result === "
    "void 0) continue; if (result === null || typeof result !== \"object\") throw new "
    "TypeError(\"Object expected\"); if (_ = accept(result.get)) descriptor.get = _; if (_ = "
    "accept(result.set)) descriptor.set = _; if (_ = accept(result.init)) "
    "initializers.unshift(_); } else if (_ = accept(result)) { if (kind === \"field\") "
    "initializers.unshift(_); else descriptor[key] = _; } } if (target) "
    "Object.defineProperty(target, contextIn.name, descriptor); done = true; }",
    // HelperRunInitializers
    "function __runInitializers(thisArg, initializers, value) { var useValue = arguments.length "
    "> 2; for (var i = 0; i < initializers.length; i++) { value = useValue ? "
    "initializers[i].call(thisArg, value) : initializers[i].call(thisArg); } return useValue ? "
    "value : void 0; }",
    // HelperSetFunctionName
    "function __setFunctionName(f, name, prefix) { if (typeof name === \"symbol\") name = "
    "name.description ? \"[\".concat(name.description, \"]\") : \"\"; return "
    "Object.defineProperty(f, \"name\", { configurable: true, value: prefix ? \"\".concat(prefix, "
    "\" \", name) : name }); }",
    // HelperPropKey
    "function __propKey(x) { return typeof x === \"symbol\" ? x : \"\".concat(x); }",
};

} // namespace

// Only bits 0 through 7 are ever tested, since the loop stops at the table's size. Any higher bit
// in `bits` is ignored. When `bits` is zero, nothing is appended.
void append_helpers(std::string& out, std::uint32_t bits) {
    // std::size(helper_texts) is taken from the table itself. A new helper therefore needs only a
    // new entry here and a matching enum bit at the next position.
    for (std::size_t i = 0; i < std::size(helper_texts); ++i) {
        // i stays below the table size of 8, so the shift never reaches the width of an unsigned
        // int. For example, bits = HelperDecorate | HelperEsDecorate = 0x11 matches at i = 0 and i
        // = 4, so it writes __decorate and then __esDecorate.
        if (bits & (1u << i)) {
            // Each text is a single line with no line break inside it. Appending the text and then
            // one '\n' adds exactly one output line per chosen helper.
            out += helper_texts[i];
            out += '\n';
        }
    }
}

} // namespace tsstrip::detail
