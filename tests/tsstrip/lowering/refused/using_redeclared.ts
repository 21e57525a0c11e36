// refused: Cannot redeclare block-scoped variable 'x' at line 4 column 11
{
    using x = null;
    using x = null;
}
