// refused: 'await' is not allowed as a name in a class static block at line 4 column 15
class C {
    static {
        using await = null;
    }
}
