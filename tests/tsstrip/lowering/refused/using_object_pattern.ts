// refused: 'using' declarations may not have binding patterns at line 4 column 21
const d = { a: 1 };
{
    using x = null, { a } = d;
    console.log(a);
}
