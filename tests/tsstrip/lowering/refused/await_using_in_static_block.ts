// refused: 'await using' statements are only allowed within async functions and at the top levels of modules at line 4 column 9
class C {
    static {
        await using x = null;
    }
}
