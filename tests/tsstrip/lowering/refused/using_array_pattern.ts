// refused: 'using' declarations may not have binding patterns at line 3 column 21
{
    using x = null, [] = null;
}
