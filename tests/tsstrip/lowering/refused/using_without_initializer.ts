// refused: 'using' declarations must be initialized at line 3 column 12
{
    using x;
}
