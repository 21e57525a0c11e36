// refused: 'export' modifier cannot appear on a 'using' declaration at line 5 column 1
function open() {
    return { [Symbol.dispose]() {} };
}
export using resource = open();
