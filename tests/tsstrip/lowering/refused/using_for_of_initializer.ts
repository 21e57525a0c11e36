// refused: The variable declaration of a 'for...of' statement cannot have an initializer at line 3 column 14
const o = null;
for (using x = o of []) {}
