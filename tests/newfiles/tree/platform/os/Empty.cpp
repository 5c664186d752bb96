// A folder of the product-like tree.
