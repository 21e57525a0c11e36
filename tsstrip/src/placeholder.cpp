namespace tsstrip {}
